#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/api/core_error.hpp"
#include "core/json/codec.hpp"

namespace korvale::control {

// One of the four things another process may ask the running engine to do. A plain value.
struct ControlCommand {
  struct GoOnAir {
    bool operator==(const GoOnAir&) const = default;
  };
  struct LocalStop {
    bool operator==(const LocalStop&) const = default;
  };
  struct Logout {
    bool operator==(const Logout&) const = default;
  };
  struct SetChannel {
    std::string slug;
    bool operator==(const SetChannel&) const = default;
    static constexpr std::string_view kJsonName = "SetChannel";
    static auto json_fields() { return std::tuple{json::field("slug", &SetChannel::slug)}; }
  };
  using Variant = std::variant<GoOnAir, LocalStop, Logout, SetChannel>;

  Variant what;

  bool operator==(const ControlCommand&) const = default;

  // "go_on_air", "local_stop", "logout" or {"set_channel":{"slug":…}}; a command without data
  // also reads from {"logout":null}.
  void json_write(json::Writer& w) const;
  static json::Status json_read(const json::Value& v, ControlCommand& out);
};

// How the control task names a command in its log lines: GoOnAir, SetChannel { slug: "news" }.
std::string log_form(const ControlCommand& command);

// The content of a request file: its id names the result file.
struct ControlRequest {
  std::string id;
  ControlCommand command;

  bool operator==(const ControlRequest&) const = default;
  static constexpr std::string_view kJsonName = "ControlRequest";
  static auto json_fields() {
    return std::tuple{json::field("id", &ControlRequest::id),
                      json::field("command", &ControlRequest::command)};
  }
};

// The content of a result file: the engine never writes ok false without an error.
struct ControlResult {
  bool ok = false;
  std::optional<api::CoreError> error;

  bool operator==(const ControlResult&) const = default;
  static constexpr std::string_view kJsonName = "ControlResult";
  static auto json_fields() {
    return std::tuple{json::field("ok", &ControlResult::ok),
                      json::field("error", &ControlResult::error)};
  }
};

}  // namespace korvale::control
