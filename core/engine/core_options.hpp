#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/core_error.hpp"

namespace korvale::engine {

// What an engine is started with: the shell's built-in values completed from the environment.
struct CoreOptions {
  std::string backend_url;  // the broadcasting service; trimmed by the engine's start
  std::filesystem::path data_dir;
  std::string app_version;
  std::string os;                                 // the system label
  std::string device_name;                        // this computer's name
  std::optional<std::filesystem::path> extra_ca;  // trusted besides the system's roots
  bool dev_inputs = false;                        // offers the test tone
};

inline constexpr std::string_view kBackendUrlEnv = "KORVALE_BACKEND_URL";
inline constexpr std::string_view kDevInputsEnv = "KORVALE_BROADCASTER_DEV_INPUTS";
inline constexpr std::string_view kExtraCaEnv = "KORVALE_BROADCASTER_EXTRA_CA";

// The shell's options with the environment applied: a backend URL, the development inputs
// (they can only be switched on: "true" in any letter case or "1") and an extra CA file. A
// variable that is unset, not valid UTF-8 or blank counts as unset; values are trimmed. The
// backend URL comes out trimmed as the engine's start trims it. Reads the environment; any
// thread.
CoreOptions resolve_options(CoreOptions options);

// White space (Unicode) off both ends, then every trailing "/". Pure.
std::string trim_backend_url(std::string_view url);

// The service is reached only over https; plain http only on a loopback host (127.0.0.0/8, ::1,
// localhost), where the tests run their fake service. Fails with `other`. Pure.
std::expected<void, api::CoreError> check_backend_url(std::string_view url);

}  // namespace korvale::engine
