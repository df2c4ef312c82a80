#pragma once
#include <optional>
#include <string>

namespace korvale::testkit {

// Sets (or unsets, with nullopt) an environment variable and restores it when destroyed.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace korvale::testkit
