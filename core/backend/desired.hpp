#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/api/role.hpp"
#include "core/backend/wire_record.hpp"
#include "core/json/json.hpp"

namespace korvale::backend {

// The range of the input gain a device applies, in dB, both ends included.
inline constexpr float kMinGainDb = -30.0f;
inline constexpr float kMaxGainDb = 20.0f;

// The device state the service wants: read from heartbeat and desired-state replies, kept in
// the state file. Every key has a default, so {} is a valid desired state. A plain value.
struct Desired {
  static constexpr std::string_view kJsonName = "Desired";

  api::Role role = api::Role::Standby;
  float gain_db = 0.0f;  // always inside kMinGainDb..kMaxGainDb once read
  std::optional<std::string> input_device;

  bool operator==(const Desired&) const = default;

  static auto json_fields() {
    return std::tuple{json::field("role", &Desired::role, json::Missing::keep_default),
                      json::field("gain_db", &Desired::gain_db, json::Missing::keep_default),
                      json::field("input_device", &Desired::input_device)};
  }
  static json::Status json_read(const json::Value& v, Desired& out);
};

// The reply to POST "desired/": the revision given to the new desired state, and that state.
struct DesiredReply {
  static constexpr std::string_view kJsonName = "DesiredReply";

  std::uint64_t desired_rev = 0;
  Desired desired;

  bool operator==(const DesiredReply&) const = default;

  static auto json_fields() {
    return std::tuple{
        json::field("desired_rev", &DesiredReply::desired_rev, json::Missing::required),
        json::field("desired", &DesiredReply::desired, json::Missing::required)};
  }
  static json::Status json_read(const json::Value& v, DesiredReply& out) {
    return read_wire_record(v, out);
  }
};

// A change of input asked of the service: a device name, or none for no particular input.
using InputChange = std::optional<std::string>;

// The compact body of POST "desired/", holding only the changes asked for, keys in
// alphabetical order: {"gain_db":1.100000023841858,"input_device":null}. The gain goes out as
// the 64-bit value of the 32-bit gain (null when not finite).
std::string desired_request_body(std::optional<float> gain_db,
                                 const std::optional<InputChange>& input_device);

}  // namespace korvale::backend
