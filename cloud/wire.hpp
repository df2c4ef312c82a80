#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"

// The records of the dashboard-link requests and replies. Replies are read strictly: one JSON
// object, a listed key at most once, the right JSON types, null only where a key may be null.
namespace korvale::cloud {

// The body of "link/start/".
struct LinkStartRequest {
  std::string device_name;
  std::string os;
  std::string app_version;

  static auto json_fields() {
    using R = LinkStartRequest;
    return std::tuple{json::field("device_name", &R::device_name), json::field("os", &R::os),
                      json::field("app_version", &R::app_version)};
  }
};

// The body of "link/poll/".
struct LinkPollRequest {
  std::string device_code;

  static auto json_fields() {
    return std::tuple{json::secret_field("device_code", &LinkPollRequest::device_code)};
  }
};

// The reply of "link/start/". device_code is a secret: never shown, never logged.
struct LinkStart {
  static constexpr std::string_view kJsonName = "LinkStart";

  std::string device_code;
  std::string user_code;
  std::string verification_url;
  std::optional<std::string> verification_url_complete;
  double expires_in = 900;
  double interval = 5;

  static auto json_fields() {
    using R = LinkStart;
    return std::tuple{json::secret_field("device_code", &R::device_code),
                      json::field("user_code", &R::user_code),
                      json::field("verification_url", &R::verification_url),
                      json::field("verification_url_complete", &R::verification_url_complete),
                      json::field("expires_in", &R::expires_in, json::Missing::keep_default),
                      json::field("interval", &R::interval, json::Missing::keep_default)};
  }
};

struct Account {
  static constexpr std::string_view kJsonName = "Account";

  std::optional<std::string> email;

  static auto json_fields() { return std::tuple{json::field("email", &Account::email)}; }
};

// The reply of "link/poll/" once the user approved. token is a secret.
struct Linked {
  static constexpr std::string_view kJsonName = "Linked";

  std::string device_id;
  std::string token;
  Account account;

  static auto json_fields() {
    using R = Linked;
    return std::tuple{json::field("device_id", &R::device_id),
                      json::secret_field("token", &R::token),
                      json::field("account", &R::account, json::Missing::keep_default)};
  }
};

// One dashboard command.
struct Command {
  static constexpr std::string_view kJsonName = "Command";

  std::string id;
  std::string type;

  static auto json_fields() {
    return std::tuple{json::field("id", &Command::id), json::field("type", &Command::type)};
  }
};

// The reply of "heartbeat/".
struct HeartbeatReply {
  static constexpr std::string_view kJsonName = "HeartbeatReply";

  std::optional<double> next_heartbeat_s;
  std::vector<Command> commands;
  std::optional<std::string> server_time;

  static auto json_fields() {
    using R = HeartbeatReply;
    return std::tuple{json::field("next_heartbeat_s", &R::next_heartbeat_s),
                      json::field("commands", &R::commands, json::Missing::keep_default),
                      json::field("server_time", &R::server_time)};
  }
};

// The body of a refused reply, as far as it is one.
struct ErrorBody {
  std::optional<std::string> code;
  std::optional<std::string> detail;

  static auto json_fields() {
    return std::tuple{json::field("code", &ErrorBody::code),
                      json::field("detail", &ErrorBody::detail)};
  }
};

// What a poll may learn.
struct PollPending {};
struct PollExpired {};
struct PollDenied {};
using PollOutcome = std::variant<PollPending, Linked, PollExpired, PollDenied>;

// Forms for log lines: the device code and the token are left out ("..").
std::string diagnostic(const LinkStart& reply);
std::string diagnostic(const Linked& reply);
std::string diagnostic(const Account& account);

}  // namespace korvale::cloud
