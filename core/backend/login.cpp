/*
 * Covers the login exchange: LoginRequest is written as JSON, login_result sorts the decoded reply
 * into one of two outcomes or an error, and two fmt formatters print the request and the outcome.
 * The formatters put a fixed mark in place of the password and the token, so neither value appears
 * in formatted text.
 */
#include "core/backend/login.hpp"

#include "core/util/text.hpp"

namespace korvale::backend {

void LoginRequest::json_write(json::Writer& w) const {
  w.begin_object();
  w.key("username");
  w.string(username);
  w.key("password");
  w.string(password);
  // Without a radio the key is left out altogether, not sent as null.
  if (radio) {
    w.key("radio");
    w.string(*radio);
  }
  w.key("device_name");
  w.string(device_name);
  w.key("os");
  w.string(os);
  w.key("app_version");
  w.string(app_version);
  w.end_object();
}

std::expected<LoginResult, ApiError> login_result(LoginReply reply) {
  // The choice is tested first, so a reply that holds both a radio list and login data counts as a
  // choice.
  if (reply.choose_radio) {
    return LoginResult{LoginResult::ChooseRadio{std::move(*reply.choose_radio)}};
  }
  // All three parts are needed together: a reply with an id and a token but no radio is an error
  // and not a partial login.
  if (!reply.device_id || !reply.token || !reply.radio) {
    return std::unexpected(ApiError::unexpected_reply("login reply without device_id/token/radio"));
  }
  return LoginResult{LoginResult::LoggedIn{std::move(*reply.device_id), std::move(*reply.token),
                                           std::move(*reply.radio)}};
}

}  // namespace korvale::backend

// An absent radio prints as none without quotes, which keeps it apart from a radio named "none",
// printed in quotes.
auto fmt::formatter<korvale::backend::LoginRequest>::format(const korvale::backend::LoginRequest& r,
                                                            format_context& ctx) const
    -> format_context::iterator {
  using korvale::util::to_valid_utf8;
  // The texts come from the user and the system: repaired first, since the escaping formatter
  // needs valid UTF-8.
  return fmt::format_to(
      ctx.out(),
      "LoginRequest {{ username: {:?}, password: <redacted>, radio: {}, device_name: {:?}, "
      "os: {:?}, app_version: {:?} }}",
      to_valid_utf8(r.username), r.radio ? fmt::format("{:?}", to_valid_utf8(*r.radio)) : "none",
      to_valid_utf8(r.device_name), to_valid_utf8(r.os), to_valid_utf8(r.app_version));
}

auto fmt::formatter<korvale::backend::LoginResult>::format(const korvale::backend::LoginResult& r,
                                                           format_context& ctx) const
    -> format_context::iterator {
  using korvale::backend::LoginResult;
  using korvale::util::to_valid_utf8;
  // The service's texts: repaired first, since the escaping formatter needs valid UTF-8.
  if (const auto* in = std::get_if<LoginResult::LoggedIn>(&r.outcome)) {
    return fmt::format_to(ctx.out(),
                          "LoggedIn {{ device_id: {:?}, token: <redacted>, radio: {:?} }}",
                          to_valid_utf8(in->device_id), to_valid_utf8(in->radio.codename));
  }
  // LoggedIn is ruled out above; std::get throws std::bad_variant_access if the outcome holds
  // anything but ChooseRadio.
  const auto& choice = std::get<LoginResult::ChooseRadio>(r.outcome);
  std::string radios;
  for (const auto& radio : choice.radios) {
    // The separator goes before each entry but the first. Even an empty codename adds its two
    // quotes, so the text is empty only on the first round.
    radios += (radios.empty() ? "" : ", ") + fmt::format("{:?}", to_valid_utf8(radio.codename));
  }
  return fmt::format_to(ctx.out(), "ChooseRadio {{ radios: [{}] }}", radios);
}
