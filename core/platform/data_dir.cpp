#include "core/platform/data_dir.hpp"

#include <cstdlib>
#include <string>

#include "core/platform/home_dir.hpp"

namespace korvale::platform {
namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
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
  // The home folder is only looked up when the environment names no directory.
  const std::string home = xdg.starts_with('/') ? std::string() : home_dir();
  return config_dir_from(xdg, home, {}) / kAppDirName;
}

}  // namespace korvale::platform
