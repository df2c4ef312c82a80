#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/api/channel_ref.hpp"
#include "core/api/radio_ref.hpp"
#include "core/api/target_info.hpp"
#include "core/backend/stream_wire.hpp"
#include "core/backend/wire_record.hpp"
#include "core/json/json.hpp"
#include "core/util/text.hpp"

namespace korvale::backend {

// The audio format the service asks for.
struct AudioWire {
  static constexpr std::string_view kJsonName = "AudioWire";

  std::uint32_t sample_rate = 44100;  // Hz
  std::uint16_t channels = 2;

  bool operator==(const AudioWire&) const = default;

  static auto json_fields() {
    return std::tuple{
        json::field("sample_rate", &AudioWire::sample_rate, json::Missing::keep_default),
        json::field("channels", &AudioWire::channels, json::Missing::keep_default)};
  }
};

// The service's metadata options.
struct MetadataWire {
  static constexpr std::string_view kJsonName = "MetadataWire";

  bool programme_fallback = true;  // the programme name may become the title

  bool operator==(const MetadataWire&) const = default;

  static auto json_fields() {
    return std::tuple{json::field("programme_fallback", &MetadataWire::programme_fallback,
                                  json::Missing::keep_default)};
  }
};

// The source login on the stream servers. Its JSON form carries the user name only: the
// password is read from the service's reply but never written anywhere (the engine keeps it
// in its secret store), and its debug form hides it.
struct SourceCreds {
  static constexpr std::string_view kJsonName = "SourceCreds";

  std::string username;
  std::string password;

  bool operator==(const SourceCreds&) const = default;

  static auto json_fields() {
    return std::tuple{
        json::field("username", &SourceCreds::username, json::Missing::required),
        json::secret_field("password", &SourceCreds::password, json::Missing::keep_default)};
  }
  void json_write(json::Writer& w) const;
  static json::Status json_read(const json::Value& v, SourceCreds& out) {
    return read_wire_record(v, out);
  }
};

// The device configuration of the radio, the reply to GET "config/"; the engine caches it,
// without the source password, in the state file. A plain value.
struct DeviceConfig {
  static constexpr std::string_view kJsonName = "DeviceConfig";

  std::string config_version;
  api::RadioRef radio;
  SourceCreds source;
  std::vector<StreamWire> streams;
  std::vector<api::TargetInfo> targets;
  AudioWire audio;
  MetadataWire metadata;
  std::optional<std::string> min_app_version;
  std::optional<api::ChannelRef> channel;
  std::vector<api::ChannelRef> channels;

  bool operator==(const DeviceConfig&) const = default;

  static auto json_fields() {
    using C = DeviceConfig;
    constexpr auto kKeep = json::Missing::keep_default;
    return std::tuple{json::field("config_version", &C::config_version, json::Missing::required),
                      json::field("radio", &C::radio, json::Missing::required),
                      json::field("source", &C::source, json::Missing::required),
                      json::field("streams", &C::streams, kKeep),
                      json::field("targets", &C::targets, kKeep),
                      json::field("audio", &C::audio, kKeep),
                      json::field("metadata", &C::metadata, kKeep),
                      json::field("min_app_version", &C::min_app_version),
                      json::field("channel", &C::channel),
                      json::field("channels", &C::channels, kKeep)};
  }
  static json::Status json_read(const json::Value& v, DeviceConfig& out) {
    return read_wire_record(v, out);
  }
};

}  // namespace korvale::backend

template <>
struct fmt::formatter<korvale::backend::SourceCreds> : fmt::formatter<std::string_view> {
  auto format(const korvale::backend::SourceCreds& c, format_context& ctx) const {
    // Repaired first: the escaping formatter needs valid UTF-8.
    return fmt::format_to(ctx.out(), "SourceCreds {{ username: {:?}, password: <redacted> }}",
                          korvale::util::to_valid_utf8(c.username));
  }
};
