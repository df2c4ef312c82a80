#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"

namespace korvale::app::commands {

// What the settings screen shows about the program: the answer of "get_app_info".
struct AppInfo {
  std::string version;
  std::string git_sha = "unknown";
  std::string os;
  std::string data_dir;
  std::string log_dir;
  std::string device_name;
  std::string backend_url;
  bool tray_available = false;
  bool crash_reports = false;
  std::optional<std::string> core_error;  // the engine's stored start error

  static constexpr std::string_view kJsonName = "AppInfo";
  static auto json_fields() {
    return std::tuple{json::field("version", &AppInfo::version),
                      json::field("gitSha", &AppInfo::git_sha),
                      json::field("os", &AppInfo::os),
                      json::field("dataDir", &AppInfo::data_dir),
                      json::field("logDir", &AppInfo::log_dir),
                      json::field("deviceName", &AppInfo::device_name),
                      json::field("backendUrl", &AppInfo::backend_url),
                      json::field("trayAvailable", &AppInfo::tray_available),
                      json::field("crashReports", &AppInfo::crash_reports),
                      json::field("coreError", &AppInfo::core_error)};
  }
};

// The first `max` code points of a UTF-8 text, never cutting one in two. Pure.
std::string_view first_code_points(std::string_view text, std::size_t max);

}  // namespace korvale::app::commands
