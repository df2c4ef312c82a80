#include "app/updater/install.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "core/persist/atomic_write.hpp"

namespace korvale::app::updater {
namespace {

// The user can replace the program only when its folder takes a new file and the program
// itself is theirs to change.
bool user_can_replace(const std::filesystem::path& executable) {
  const auto dir = executable.parent_path();
  return ::access(dir.c_str(), W_OK | X_OK) == 0 && ::access(executable.c_str(), W_OK) == 0;
}

}  // namespace

std::expected<void, std::string> ExecutableInstaller::install(const UpdateRecord& record,
                                                              std::string_view package) {
  if (executable_.empty()) return std::unexpected("cannot find the running program");
  if (bundle_type_ == "deb" || !user_can_replace(executable_)) {
    return std::unexpected(fmt::format(
        "this installation is managed by the system package manager; install version {} with it",
        record.version.text()));
  }
  if (package.empty()) return std::unexpected("the update package is empty");
  if (auto written = persist::atomic_write(executable_, package, true, 0755); !written) {
    return std::unexpected(
        fmt::format("cannot replace {}: {}", executable_.string(), written.error().message()));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot find the running program: {}", ec.message()));
  return path;
}

}  // namespace korvale::app::updater
