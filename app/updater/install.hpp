#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/updater/updater.hpp"

namespace korvale::app::updater {

// The install step: success means the program may restart as the new version. Blocking.
class Installer {
 public:
  virtual ~Installer() = default;
  virtual std::expected<void, std::string> install(const UpdateRecord& record,
                                                   std::string_view package) = 0;
};

// Linux: the package is the program itself. A copy the system package manager owns (a "deb"
// build, or a program the user cannot replace) is never touched: the user is told to update
// it with the package manager. A self-contained copy is replaced whole, atomically: the bytes
// are written beside it (created fresh, synced, mode 0755) and renamed over it.
class ExecutableInstaller : public Installer {
 public:
  ExecutableInstaller(std::string bundle_type, std::filesystem::path executable)
      : bundle_type_(std::move(bundle_type)), executable_(std::move(executable)) {}

  std::expected<void, std::string> install(const UpdateRecord& record,
                                           std::string_view package) override;

 private:
  std::string bundle_type_;
  std::filesystem::path executable_;
};

// The file of the running program (/proc/self/exe resolved). Read it before an install
// replaces the file.
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace korvale::app::updater
