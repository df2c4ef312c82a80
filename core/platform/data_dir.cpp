#include "core/platform/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvale::platform {
namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

std::string passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

std::filesystem::path config_dir_from(std::string_view xdg_config_home, std::string_view home,
                                      std::string_view passwd_home) {
  // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
  if (xdg_config_home.starts_with('/')) return std::filesystem::path(xdg_config_home);
  if (!home.empty()) return std::filesystem::path(home) / ".config";
  if (!passwd_home.empty()) return std::filesystem::path(passwd_home) / ".config";
  return ".";
}

std::filesystem::path default_data_dir() {
  const auto xdg = env("XDG_CONFIG_HOME");
  const auto home = env("HOME");
  // The passwd lookup is only needed when the environment names no directory.
  const std::string pw = (xdg.starts_with('/') || !home.empty()) ? std::string() : passwd_home();
  return config_dir_from(xdg, home, pw) / kAppDirName;
}

}  // namespace korvale::platform
