#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "core/api/loudness.hpp"
#include "core/api/mode.hpp"
#include "core/api/radio_ref.hpp"
#include "core/api/server_profile.hpp"
#include "core/backend/device_config.hpp"
#include "core/json/json.hpp"
#include "core/role/role_state.hpp"

namespace korvale::state {

// The standalone-mode part of the saved state.
struct StandaloneState {
  static constexpr std::string_view kJsonName = "StandaloneState";

  bool on_air = false;  // the engine resumes standalone streaming when it starts

  bool operator==(const StandaloneState&) const = default;

  static auto json_fields() {
    return std::tuple{json::field("on_air", &StandaloneState::on_air, json::Missing::keep_default)};
  }
};

// Everything the engine remembers between runs: the content of "state.json" in the data
// directory. A plain value kept inside the engine state, read and changed only under the
// engine's state lock; load runs before any engine thread exists.
struct PersistedState {
  static constexpr std::string_view kJsonName = "PersistedState";
  static constexpr std::string_view kFileName = "state.json";
  static constexpr std::string_view kCorruptName = "state.json.corrupt";
  static constexpr std::string_view kUnreadableName = "state.json.unreadable";
  // The file is a few KiB; anything this large is not ours and is set aside unread.
  static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

  std::optional<std::string> backend_url;  // service under which the saved login was made
  std::optional<std::string> device_id;    // present while logged in (cloud mode)
  std::optional<api::RadioRef> radio;
  std::optional<backend::DeviceConfig> config;  // its source password is never saved
  role::RoleState role_state;                   // saved flat, right after "config"
  float gain_db = 0.0f;
  std::optional<std::string> input_device;
  std::optional<std::string> manual_title;
  std::optional<std::string> nowplaying_file;  // a file path, as the file system's bytes
  api::LoudnessStatus loudness;
  std::optional<api::Mode> mode;  // none until the user has chosen one
  std::vector<api::ServerProfile> profiles;
  StandaloneState standalone;
  std::optional<std::string> channel_pending;  // slug asked for, not yet confirmed

  bool operator==(const PersistedState&) const = default;

  // The saved state of the data directory; defaults when there is none or it is broken. A file
  // that does not parse or is larger than kMaxFileBytes is moved to "state.json.corrupt", one
  // that cannot be read at all (not a regular file, a symbolic link, no permission) to
  // "state.json.unreadable", so that the next save never destroys it; earlier copies move on to
  // ".1", ".2" … (five in all). Never fails.
  static PersistedState load(const std::filesystem::path& data_dir);

  // The file's text: pretty, every key, no final line break. Fails only for a now-playing path
  // that is not valid UTF-8.
  std::expected<std::string, std::error_code> to_bytes() const;

  // Replaces "state.json" with the bytes of to_bytes, flushed to the disk. Callers serialise
  // their saves.
  static std::expected<void, std::error_code> write(const std::filesystem::path& data_dir,
                                                    std::string_view bytes);

  // Takes the settings that survive a change of login from another record: the mode, the
  // server profiles and the standalone state.
  void keep_local_settings(const PersistedState& other);

  // The file's own keys; the role state's keys stand between the two groups.
  static auto head_fields() {
    using P = PersistedState;
    return std::tuple{json::field("backend_url", &P::backend_url),
                      json::field("device_id", &P::device_id), json::field("radio", &P::radio),
                      json::field("config", &P::config)};
  }
  static auto tail_fields() {
    using P = PersistedState;
    constexpr auto kKeep = json::Missing::keep_default;
    return std::tuple{json::field("gain_db", &P::gain_db, kKeep),
                      json::field("input_device", &P::input_device),
                      json::field("manual_title", &P::manual_title),
                      json::field("nowplaying_file", &P::nowplaying_file),
                      json::field("loudness", &P::loudness, kKeep),
                      json::field("mode", &P::mode),
                      json::field("profiles", &P::profiles, kKeep),
                      json::field("standalone", &P::standalone, kKeep),
                      json::field("channel_pending", &P::channel_pending)};
  }
  static auto json_fields() { return std::tuple_cat(head_fields(), tail_fields()); }

  // Only from an object; the members its own keys leave over go to the role state's reader.
  void json_write(json::Writer& w) const;
  static json::Status json_read(const json::Value& v, PersistedState& out);
};

}  // namespace korvale::state
