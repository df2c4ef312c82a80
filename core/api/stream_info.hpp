#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"

namespace korvale::api {

// One stream of the radio as the window shows it; a plain value.
struct StreamInfo {
  std::int64_t id = 0;
  std::string name{};
  std::string mount{};
  std::uint32_t bitrate = 0;  // kbit/s
  std::string format{};       // as the service sent it, letter case kept
  bool supported = false;     // whether this program can send it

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
