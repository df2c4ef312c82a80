#pragma once
#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/api/radio_ref.hpp"
#include "core/backend/api_error.hpp"
#include "core/backend/wire_record.hpp"
#include "core/json/codec.hpp"

namespace korvale::backend {

// The body of POST "login/". Written only, compactly, keys in this order; "radio" is left out
// (never null) when the caller names none. Holds the password: its debug form hides it.
struct LoginRequest {
  std::string username;  // trimmed by the engine
  std::string password;  // exactly as typed
  std::optional<std::string> radio;
  std::string device_name;
  std::string os;
  std::string app_version;

  void json_write(json::Writer& w) const;
};

// The body of a successful reply to POST "login/". Read only; every key optional.
struct LoginReply {
  static constexpr std::string_view kJsonName = "LoginReply";
  static constexpr bool kOptionalsHaveNoDefault = true;

  std::optional<std::string> device_id;
  std::optional<std::string> token;
  std::optional<api::RadioRef> radio;
  std::optional<std::vector<api::RadioRef>> choose_radio;

  static auto json_fields() {
    return std::tuple{json::field("device_id", &LoginReply::device_id),
                      json::secret_field("token", &LoginReply::token),
                      json::field("radio", &LoginReply::radio),
                      json::field("choose_radio", &LoginReply::choose_radio)};
  }
  static json::Status json_read(const json::Value& v, LoginReply& out) {
    return read_wire_record(v, out);
  }
};

// What a login gives: this device's identity at the service, or the radios to choose from
// before logging in again with one of them. The token is a secret: the debug form hides it.
struct LoginResult {
  struct LoggedIn {
    std::string device_id;
    std::string token;
    api::RadioRef radio;
    bool operator==(const LoggedIn&) const = default;
  };
  struct ChooseRadio {
    std::vector<api::RadioRef> radios;  // in the service's order; may be empty
    bool operator==(const ChooseRadio&) const = default;
  };

  std::variant<LoggedIn, ChooseRadio> outcome;

  bool operator==(const LoginResult&) const = default;
};

// A reply listing "choose_radio" (even empty) is the choice; otherwise device id, token and
// radio must all be there, else the reply is unexpected.
std::expected<LoginResult, ApiError> login_result(LoginReply reply);

}  // namespace korvale::backend

template <>
struct fmt::formatter<korvale::backend::LoginRequest> : fmt::formatter<std::string_view> {
  format_context::iterator format(const korvale::backend::LoginRequest& r,
                                  format_context& ctx) const;
};

template <>
struct fmt::formatter<korvale::backend::LoginResult> : fmt::formatter<std::string_view> {
  format_context::iterator format(const korvale::backend::LoginResult& r,
                                  format_context& ctx) const;
};
