#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace korvale::engine {
struct CoreOptions;
}

namespace korvale::cloud {

// The dashboard link's settings: six values of the engine's start options and the link's fixed
// periods. Plain values, built once and owned by the link.
struct CloudConfig {
  using Duration = std::chrono::steady_clock::duration;

  std::string backend_url;
  std::filesystem::path data_dir;
  std::string app_version;
  std::string os;
  std::string device_name;
  std::optional<std::filesystem::path> extra_ca;
  Duration tick_interval = std::chrono::seconds(1);
  Duration heartbeat_default = std::chrono::seconds(60);
  Duration heartbeat_min = std::chrono::seconds(2);
  Duration heartbeat_max = std::chrono::seconds(300);
  Duration backoff_base = std::chrono::seconds(5);
  Duration backoff_cap = std::chrono::seconds(300);
  Duration backoff_cap_on_air = std::chrono::seconds(30);
  Duration change_min_gap = std::chrono::seconds(5);
  Duration go_on_air_timeout = std::chrono::seconds(30);
  bool secrets_file = false;  // the token lives only in "cloud-secrets.json"

  // Reads the environment for secrets_file; never fails.
  static CloudConfig from_core_options(const engine::CoreOptions& options);
};

}  // namespace korvale::cloud
