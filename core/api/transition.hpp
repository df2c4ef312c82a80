#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"

namespace korvale::api {

// The state of a hand-over of the air between two devices of a radio, as the service reports
// it. Any unrecognised string reads as Unknown, which counts as ended.
enum class TransitionState { Requested, Released, Completed, Failed, Cancelled, Unknown };

constexpr std::array<std::string_view, 6> json_names(TransitionState) {
  return {"requested", "released", "completed", "failed", "cancelled", "unknown"};
}
constexpr TransitionState json_fallback(TransitionState) { return TransitionState::Unknown; }

// This device's part in a hand-over. Any unrecognised string reads as Other, which never
// concerns this device.
enum class TransitionPart { Release, Take, Other };

constexpr std::array<std::string_view, 3> json_names(TransitionPart) {
  return {"release", "take", "other"};
}
constexpr TransitionPart json_fallback(TransitionPart) { return TransitionPart::Other; }

// "requested" and "released" are the states in which a hand-over is still under way.
constexpr bool is_under_way(TransitionState state) {
  return state == TransitionState::Requested || state == TransitionState::Released;
}

// The one rule for "a hand-over is in progress for this device": it gives up or takes the
// air and the hand-over is still under way.
constexpr bool in_progress(TransitionState state, std::optional<TransitionPart> part) {
  return (part == TransitionPart::Release || part == TransitionPart::Take) && is_under_way(state);
}

// The hand-over held by the engine as the snapshot shows it.
struct TransitionStatus {
  std::string id;
  TransitionState state = TransitionState::Unknown;
  std::optional<TransitionPart> your_part;

  bool in_progress() const { return api::in_progress(state, your_part); }

  bool operator==(const TransitionStatus&) const = default;

  static constexpr std::string_view kJsonName = "TransitionStatus";
  static auto json_fields() {
    using json::Missing;
    return std::tuple{json::field("id", &TransitionStatus::id, Missing::keep_default),
                      json::field("state", &TransitionStatus::state, Missing::keep_default),
                      json::field("yourPart", &TransitionStatus::your_part)};
  }
};

}  // namespace korvale::api
