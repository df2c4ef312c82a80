/*
 * Reads one stream from the service's JSON: json_read passes the value to read_wire_record, which
 * works from the field table in json_fields. Members marked keep_default hold the initial values
 * given here when their key is missing.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/backend/wire_record.hpp"
#include "core/json/codec.hpp"

namespace korvale::backend {

// One stream of the radio as the service's device configuration lists it ("streams").
struct StreamWire {
  std::int64_t id = 0;
  std::string name{};
  std::string mount{};
  std::uint32_t bitrate = 0;  // kbit/s
  std::string format = "mp3";
  bool supported = true;  // the service's own flag

  bool operator==(const StreamWire&) const = default;

  static constexpr std::string_view kJsonName = "StreamWire";
  // The order is also that of the array form: for [1] the name may be missing but mount, at index
  // 2, may not, so the error says "invalid length 2".
  static auto json_fields() {
    return std::tuple{
        json::field("id", &StreamWire::id, json::Missing::required),
        json::field("name", &StreamWire::name, json::Missing::keep_default),
        json::field("mount", &StreamWire::mount, json::Missing::required),
        json::field("bitrate", &StreamWire::bitrate, json::Missing::required),
        json::field("format", &StreamWire::format, json::Missing::keep_default),
        json::field("supported", &StreamWire::supported, json::Missing::keep_default)};
  }
  static json::Status json_read(const json::Value& v, StreamWire& out) {
    return read_wire_record(v, out);
  }
};

}  // namespace korvale::backend
