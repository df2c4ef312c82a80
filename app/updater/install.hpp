#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
// it with the package manager. A self-contained copy is replaced whole, atomically, and only
// by an ELF program for this machine: the bytes are written beside it (created fresh, synced,
// mode 0755) and renamed over it.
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

// The file the program was started from: /proc/self/exe resolved at the first call and kept,
// since once the file is replaced the link names the old one, " (deleted)". The program asks
// at its start, before anything can replace it. Any thread.
std::expected<std::filesystem::path, std::string> running_executable();

// Starts `executable` with `argv` in place of this process. When the system refuses, says so in
// the log ("restart failed: {}") and ends the process with status 1: it never comes back.
[[noreturn]] void restart_as(const std::filesystem::path& executable,
                             std::vector<std::string> argv);

}  // namespace korvale::app::updater
