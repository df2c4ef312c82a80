#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/backend/desired.hpp"
#include "core/backend/handover.hpp"
#include "core/backend/wire_record.hpp"
#include "core/json/codec.hpp"

namespace korvale::backend {

// One command of the service, carried out once and echoed back by id in "executed_commands".
struct Command {
  static constexpr std::string_view kJsonName = "Command";

  std::string id;
  std::string type;  // free text; only "restart" means something to the engine

  bool operator==(const Command&) const = default;

  static auto json_fields() {
    return std::tuple{json::field("id", &Command::id, json::Missing::required),
                      json::field("type", &Command::type, json::Missing::required)};
  }
  static json::Status json_read(const json::Value& v, Command& out) {
    return read_wire_record(v, out);
  }
};

// The body of a successful reply to POST "heartbeat/": what the service wants. Read only and
// whole: a rule broken anywhere rejects all of it. Every key is optional.
struct HeartbeatReply {
  static constexpr std::string_view kJsonName = "HeartbeatReply";

  std::uint64_t desired_rev = 0;
  std::optional<Desired> desired;
  std::vector<Command> commands;  // present means an array: null rejects the reply
  std::optional<Transition> transition;
  std::optional<std::string> config_version;
  std::optional<std::string> programme;
  std::optional<double> next_heartbeat_s;

  bool operator==(const HeartbeatReply&) const = default;

  static auto json_fields() {
    using H = HeartbeatReply;
    constexpr auto kKeep = json::Missing::keep_default;
    return std::tuple{json::field("desired_rev", &H::desired_rev, kKeep),
                      json::field("desired", &H::desired),
                      json::field("commands", &H::commands, kKeep),
                      json::field("transition", &H::transition),
                      json::field("config_version", &H::config_version),
                      json::field("programme", &H::programme),
                      json::field("next_heartbeat_s", &H::next_heartbeat_s)};
  }
  static json::Status json_read(const json::Value& v, HeartbeatReply& out) {
    return read_wire_record(v, out);
  }
};

}  // namespace korvale::backend
