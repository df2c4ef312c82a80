#include "core/backend/login.hpp"

namespace korvale::backend {

void LoginRequest::json_write(json::Writer& w) const {
  w.begin_object();
  w.key("username");
  w.string(username);
  w.key("password");
  w.string(password);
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
  if (reply.choose_radio) {
    return LoginResult{LoginResult::ChooseRadio{std::move(*reply.choose_radio)}};
  }
  if (!reply.device_id || !reply.token || !reply.radio) {
    return std::unexpected(ApiError::unexpected_reply("login reply without device_id/token/radio"));
  }
  return LoginResult{LoginResult::LoggedIn{std::move(*reply.device_id), std::move(*reply.token),
                                           std::move(*reply.radio)}};
}

}  // namespace korvale::backend

auto fmt::formatter<korvale::backend::LoginRequest>::format(const korvale::backend::LoginRequest& r,
                                                            format_context& ctx) const
    -> format_context::iterator {
  return fmt::format_to(
      ctx.out(),
      "LoginRequest {{ username: {:?}, password: <redacted>, radio: {}, device_name: {:?}, "
      "os: {:?}, app_version: {:?} }}",
      r.username, r.radio ? fmt::format("{:?}", *r.radio) : "none", r.device_name, r.os,
      r.app_version);
}

auto fmt::formatter<korvale::backend::LoginResult>::format(const korvale::backend::LoginResult& r,
                                                           format_context& ctx) const
    -> format_context::iterator {
  using korvale::backend::LoginResult;
  if (const auto* in = std::get_if<LoginResult::LoggedIn>(&r.outcome)) {
    return fmt::format_to(ctx.out(),
                          "LoggedIn {{ device_id: {:?}, token: <redacted>, radio: {:?} }}",
                          in->device_id, in->radio.codename);
  }
  const auto& choice = std::get<LoginResult::ChooseRadio>(r.outcome);
  std::string radios;
  for (const auto& radio : choice.radios) {
    radios += (radios.empty() ? "" : ", ") + fmt::format("{:?}", radio.codename);
  }
  return fmt::format_to(ctx.out(), "ChooseRadio {{ radios: [{}] }}", radios);
}
