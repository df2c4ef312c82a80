#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/backend/stream_wire.hpp"
#include "core/json/codec.hpp"

namespace korvale::api {

// True when this program can send the service's stream: the service supports it and its format
// is MP3. The engine picks the streams that get senders by this rule.
bool sendable(const backend::StreamWire& stream);

// One stream of the radio as the window shows it; a plain value.
struct StreamInfo {
  std::int64_t id = 0;
  std::string name{};
  std::string mount{};
  std::uint32_t bitrate = 0;  // kbit/s
  std::string format{};       // as the service sent it, letter case kept
  bool supported = false;     // `sendable`

  static StreamInfo from(const backend::StreamWire& stream);

  bool operator==(const StreamInfo&) const = default;

  static constexpr std::string_view kJsonName = "StreamInfo";
  static auto json_fields() {
    return std::tuple{
        json::field("id", &StreamInfo::id, json::Missing::keep_default),
        json::field("name", &StreamInfo::name, json::Missing::keep_default),
        json::field("mount", &StreamInfo::mount, json::Missing::keep_default),
        json::field("bitrate", &StreamInfo::bitrate, json::Missing::keep_default),
        json::field("format", &StreamInfo::format, json::Missing::keep_default),
        json::field("supported", &StreamInfo::supported, json::Missing::keep_default)};
  }
};

}  // namespace korvale::api
