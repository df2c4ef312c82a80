#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/dbus/dbus_bus.hpp"

namespace korvale::testkit {

// python3-dbusmock's logind template on a private bus that stands in for the system bus (point
// DBUS_SYSTEM_BUS_ADDRESS at the bus). The mock keeps an inhibitor listed until every copy of
// the descriptor it handed out is closed. Create and destroy it on the test's main thread,
// while the bus lives.
class LogindMock {
 public:
  struct Inhibitor {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
    bool operator==(const Inhibitor&) const = default;
  };

  static std::expected<std::unique_ptr<LogindMock>, std::string> start(const DbusBus& bus);
  ~LogindMock();
  LogindMock(const LogindMock&) = delete;
  LogindMock& operator=(const LogindMock&) = delete;

  // logind's ListInhibitors.
  std::expected<std::vector<Inhibitor>, std::string> inhibitors() const;
  std::string log() const;

 private:
  explicit LogindMock(const DbusBus& bus) : bus_(bus) {}
  std::expected<void, std::string> launch();

  const DbusBus& bus_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace korvale::testkit
