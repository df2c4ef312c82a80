#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/api/transition.hpp"
#include "core/backend/wire_record.hpp"
#include "core/json/json.hpp"

namespace korvale::backend {

// A hand-over of the air between two devices of the radio, as the heartbeat reply reports it;
// also kept in the state file. A plain value.
struct Transition {
  static constexpr std::string_view kJsonName = "Transition";
  static constexpr bool kOptionalsHaveNoDefault = true;

  std::string id;
  api::TransitionState state = api::TransitionState::Unknown;
  std::optional<api::TransitionPart> your_part;  // what this device has to do, if anything

  bool operator==(const Transition&) const = default;

  static auto json_fields() {
    return std::tuple{json::field("id", &Transition::id, json::Missing::required),
                      json::field("state", &Transition::state, json::Missing::required),
                      json::field("your_part", &Transition::your_part)};
  }
  static json::Status json_read(const json::Value& v, Transition& out) {
    return read_wire_record(v, out);
  }
};

// The hand-over step this device has completed; no catch-all value.
enum class AckState { Released, Connected };

constexpr std::array<std::string_view, 2> json_names(AckState) { return {"released", "connected"}; }

constexpr std::string_view log_name(AckState state) {
  return state == AckState::Released ? "Released" : "Connected";
}

// This device's acknowledgement of a hand-over step: sent with every heartbeat while held,
// kept in the state file. A plain value.
struct TransitionAck {
  static constexpr std::string_view kJsonName = "TransitionAck";

  std::string id;  // of the transition acknowledged
  AckState state = AckState::Released;

  bool operator==(const TransitionAck&) const = default;

  static auto json_fields() {
    return std::tuple{json::field("id", &TransitionAck::id, json::Missing::required),
                      json::field("state", &TransitionAck::state, json::Missing::required)};
  }
  static json::Status json_read(const json::Value& v, TransitionAck& out) {
    return read_wire_record(v, out);
  }
};

}  // namespace korvale::backend
