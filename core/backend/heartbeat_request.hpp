#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/api/input_status.hpp"
#include "core/api/levels.hpp"
#include "core/api/role.hpp"
#include "core/api/sink_status.hpp"
#include "core/backend/handover.hpp"
#include "core/json/codec.hpp"
#include "core/util/db.hpp"

namespace korvale::backend {

// The audio input as the heartbeat reports it.
struct InputWire {
  std::optional<std::string> device;  // the input in use; none when there is none
  api::InputState state = api::InputState::None;
  std::vector<std::string> devices;  // every input of the last listing, in listing order

  static auto json_fields() {
    return std::tuple{json::field("device", &InputWire::device),
                      json::field("state", &InputWire::state),
                      json::field("devices", &InputWire::devices)};
  }
};

// One sender as the heartbeat reports it: the part of its status the service reads.
struct SinkWire {
  std::int64_t stream_id = 0;
  std::string target;
  api::SinkState state = api::SinkState::Idle;
  std::optional<std::string> error;
  std::optional<std::string> since;  // RFC 3339; none when the status holds no time

  static SinkWire from(const api::SinkStatus& status);

  static auto json_fields() {
    return std::tuple{
        json::field("stream_id", &SinkWire::stream_id), json::field("target", &SinkWire::target),
        json::field("state", &SinkWire::state), json::field("error", &SinkWire::error),
        json::field("since", &SinkWire::since)};
  }
};

// The audio levels as the heartbeat reports them (dB; left channel first). The defaults are
// the levels of an engine without audio.
struct LevelsWire {
  std::array<float, 2> rms_db{util::kSilenceDb, util::kSilenceDb};
  std::array<float, 2> peak_db{util::kSilenceDb, util::kSilenceDb};
  float gain_reduction_db = 0.0f;

  static LevelsWire from(const api::Levels& levels);

  // A level that is not finite goes out as null, also inside its pair: the service only
  // reads these numbers, they are never read back.
  void json_write(json::Writer& w) const;
};

// The body of POST "heartbeat/": what this device is doing. Written only, compactly, all twelve
// keys always present (an absent value as null).
struct HeartbeatRequest {
  std::string app_version;
  std::string os;
  std::optional<std::string> config_version;  // of the cached device configuration
  std::uint64_t applied_rev = 0;              // desired-state revision applied
  api::Role role = api::Role::Standby;
  bool local_stop = false;
  std::vector<std::string> executed_commands;  // ids of service commands carried out
  std::optional<TransitionAck> transition_ack;
  InputWire input;
  std::vector<SinkWire> sinks;
  LevelsWire levels;
  std::optional<std::string> title;

  static auto json_fields() {
    using H = HeartbeatRequest;
    return std::tuple{json::field("app_version", &H::app_version),
                      json::field("os", &H::os),
                      json::field("config_version", &H::config_version),
                      json::field("applied_rev", &H::applied_rev),
                      json::field("role", &H::role),
                      json::field("local_stop", &H::local_stop),
                      json::field("executed_commands", &H::executed_commands),
                      json::field("transition_ack", &H::transition_ack),
                      json::field("input", &H::input),
                      json::field("sinks", &H::sinks),
                      json::field("levels", &H::levels),
                      json::field("title", &H::title)};
  }
};

}  // namespace korvale::backend
