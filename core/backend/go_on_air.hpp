#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/api/transition.hpp"
#include "core/json/codec.hpp"

namespace korvale::backend {

// A hand-over of the on-air role from one device to another, as a go-on-air reply shows it.
struct OwnershipTransition {
  static constexpr std::string_view kJsonName = "OwnershipTransition";

  api::TransitionState state = api::TransitionState::Unknown;
  std::optional<std::string> from_device;
  std::optional<std::string> to_device;

  bool operator==(const OwnershipTransition&) const = default;

  static auto json_fields() {
    return std::tuple{
        json::field("state", &OwnershipTransition::state, json::Missing::keep_default),
        json::field("from_device", &OwnershipTransition::from_device),
        json::field("to_device", &OwnershipTransition::to_device)};
  }
};

// The service's view of which device is on air for the radio. Read only; a plain value.
struct Ownership {
  static constexpr std::string_view kJsonName = "Ownership";

  std::optional<std::string> on_air_device;
  std::optional<OwnershipTransition> transition;

  bool operator==(const Ownership&) const = default;

  // Whether this device may take the air at once: the service names it as on air and no
  // hand-over that involves it is still open (requested or released). Ids compare byte for
  // byte; an empty id is never granted.
  bool grants(std::string_view device_id) const;

  static auto json_fields() {
    return std::tuple{json::field("on_air_device", &Ownership::on_air_device),
                      json::field("transition", &Ownership::transition)};
  }
};

// The body of a successful reply to POST "go-on-air/". An unreadable body counts as the empty
// reply (no on-air device, no transition), which grants nothing.
struct GoOnAirReply {
  static constexpr std::string_view kJsonName = "GoOnAirReply";

  Ownership ownership;

  bool operator==(const GoOnAirReply&) const = default;

  static auto json_fields() {
    return std::tuple{
        json::field("ownership", &GoOnAirReply::ownership, json::Missing::keep_default)};
  }
};

}  // namespace korvale::backend
