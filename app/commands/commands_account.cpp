// Log in, log out and the channel: cloud mode's ties to the broadcasting service.
#include <variant>

#include "app/commands/groups.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace korvale::app::commands {
namespace {

// The password is moved into the engine call and never logged; the argument object is not
// logged either.
asio::awaitable<Outcome> login(Request request) {
  const std::string username = non_empty(request.args.text("username")).value_or("");
  std::string password = request.args.text("password");
  auto radio = non_empty(request.args.optional_text("radio"));
  const auto outcome =
      co_await request.engine->login(username, std::move(password), std::move(radio));
  if (!outcome) {
    log::warn(kTarget, "login failed user={}: {}", username, api::to_string(outcome.error()));
    co_return fail(outcome.error());
  }
  if (const auto* in = std::get_if<api::LoginOutcome::LoggedIn>(&outcome->outcome)) {
    log::info(kTarget, "login ok user={} radio={}", username, in->radio.codename);
  } else {
    const auto& choose = std::get<api::LoginOutcome::ChooseRadio>(outcome->outcome);
    log::info(kTarget, "login user={}: choose among {} radios", username, choose.radios.size());
  }
  co_return *outcome;
}

asio::awaitable<Outcome> logout(Request request) {
  log::info(kTarget, "logout requested");
  const auto done = co_await request.engine->logout();
  if (!done) co_return fail(done.error());
  co_return null_answer();
}

// The slug goes to the engine as received; the engine trims it.
asio::awaitable<Outcome> set_channel(Request request) {
  const std::string slug = request.args.text("slug");
  log::info(kTarget, "set channel {}", slug);
  const auto done = co_await request.engine->set_channel(slug);
  if (!done) {
    log::warn(kTarget, "set channel {} failed: {}", slug, api::to_string(done.error()));
    co_return fail(done.error());
  }
  co_return null_answer();
}

}  // namespace

void register_account(Dispatcher& d, const Deps&) {
  d.add("login", TaskBody(&login));
  d.add("logout", TaskBody(&logout));
  d.add("set_channel", TaskBody(&set_channel));
}

}  // namespace korvale::app::commands
