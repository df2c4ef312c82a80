/*
 * Fetches the release document, compares it with the running version and publishes a newer one.
 * The periodic loop and the window's command both go through run_check, which sends fetch to a
 * blocking thread, then logs, updates the ReleaseState and emits the event. The loop starts in
 * spawn and holds the shell only weakly between checks. Reading the kept notice and opening a page
 * work on the same ReleaseState, which a shell may lack.
 */
#include "app/release/release_check.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <utility>

#include "app/config/config.hpp"
#include "app/config/services.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/util/text.hpp"

namespace korvale::app::release_check {
namespace {

constexpr std::string_view kTarget = "app::release";

// Each stage returns its own error text: request, status, body, JSON, version. The status is
// tested before the body, so a 404 page is reported as a 404 and not as bad JSON.
CheckResult fetch(const http::Client& client, const std::string& url, const std::string& running) {
  try {
    auto reply = client.get(url);
    if (!reply) return std::unexpected(reply.error());
    if (!reply->success()) return std::unexpected(http::status_text(reply->status));
    if (!reply->body) return std::unexpected(reply->body.error());
    auto latest = json::from_text<Latest>(*reply->body);
    if (!latest) return std::unexpected(latest.error().message);
    return notice_for(std::move(*latest), running, kServices.release_page_prefix);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

asio::awaitable<void> check_periodically(std::weak_ptr<Shell> weak, http::Client client,
                                         std::string url, Sleeper sleeper) {
  auto first = sleeper(kFirstCheck);
  co_await std::move(first);
  for (;;) {
    // The strong reference moves into run_check and is gone before the next wait, so a sleeping
    // loop does not keep the shell alive. The result can be dropped because run_check has already
    // logged and stored it.
    if (auto shell = weak.lock()) {
      (void)co_await run_check(std::move(shell), client, url);
    } else {
      co_return;
    }
    auto wait = sleeper(kCheckEvery);
    co_await std::move(wait);
  }
}

}  // namespace

std::string user_agent() {
  return fmt::format("KorvaleBroadcaster/{} (linux)", kAppConfig.version);
}

std::optional<std::string> source_url() {
  // A value that is not valid UTF-8 is treated like an unset one. "off" is matched after trimming
  // and with its case, so " off " turns the check off while "OFF" is taken as an address.
  if (const char* value = std::getenv("KORVALE_BROADCASTER_RELEASE_URL");
      value && util::is_valid_utf8(value)) {
    const auto trimmed = util::trim(value);
    if (trimmed == "off") return std::nullopt;
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kServices.release_url);
}

std::expected<http::Client, std::string> client() {
  http::Settings settings;
  settings.user_agent = user_agent();
  settings.limits.connect = kTimeout;
  settings.limits.timeout = kTimeout;
  settings.limits.max_body = kMaxDocument;
  return http::Client::create(std::move(settings));
}

asio::awaitable<CheckResult> run_check(std::shared_ptr<Shell> shell, http::Client client,
                                       std::string url) {
  // A copy, as the blocking thread reads it and the log lines below still need it after the wait.
  const std::string running = shell->options().app_version;
  CheckResult result =
      co_await shell->tasks().run_blocking(fetch, std::move(client), std::move(url), running);
  if (!result) {
    log::info(kTarget, "release check failed: {}", result.error());
    co_return result;
  }
  // The kept notice stays when nothing newer is found, even if an earlier check had stored one.
  if (!*result) {
    log::info(kTarget, "release check: {} is the latest", running);
    co_return result;
  }
  const ReleaseNotice& notice = **result;
  const auto& state = shell->release();
  // An equal notice was already announced, so repeated checks stay silent. The caller still gets
  // the notice.
  if (!state || state->holds(notice)) co_return result;
  log::info(kTarget, "release check: {} is available (running {})", notice.version, running);
  // Stored before the event goes out, so a listener that asks for the notice at once finds this
  // one.
  state->replace(notice);
  shell->emitter().emit("release-available", json::to_text(notice));
  co_return result;
}

asio::awaitable<std::expected<std::optional<ReleaseNotice>, CommandError>> check_release(
    std::shared_ptr<Shell> shell) {
  const auto failed = [](std::string text) {
    return std::unexpected(shell_error("update_check_failed", std::move(text)));
  };
  auto url = source_url();
  if (!url) co_return failed("release check is off");
  auto made = client();
  if (!made) co_return failed(std::move(made.error()));
  auto found = co_await run_check(std::move(shell), std::move(*made), std::move(*url));
  if (!found) co_return failed(std::move(found.error()));
  co_return std::move(*found);
}

void spawn(const std::shared_ptr<Shell>& shell, Sleeper sleeper) {
  // The address is read once here, so the loop keeps it for its whole life; check_release reads it
  // anew on each call.
  auto url = source_url();
  if (!url) {
    log::info(kTarget, "release check: off");
    return;
  }
  auto made = client();
  if (!made) {
    log::warn(kTarget, "release check: no http client: {}", made.error());
    return;
  }
  if (!sleeper) sleeper = timer_sleeper(shell->tasks());
  shell->tasks().spawn(
      check_periodically(shell, std::move(*made), std::move(*url), std::move(sleeper)));
}

std::optional<ReleaseNotice> get_release_notice(const Shell& shell) {
  if (!shell.release()) return std::nullopt;
  return shell.release()->notice();
}

std::expected<void, CommandError> open_release_page(const Shell& shell, std::string_view url) {
  // The address is tested first, so a foreign one is "invalid_input" even when the shell has no
  // opener.
  if (!on_release_site(url, kServices.release_page_prefix)) {
    return std::unexpected(
        shell_error("invalid_input", fmt::format("not a {} page", kServices.release_host)));
  }
  if (!shell.release()) return std::unexpected(shell_error("open_failed", "no opener"));
  if (auto opened = shell.release()->opener().open(std::string(url)); !opened) {
    return std::unexpected(shell_error("open_failed", opened.error()));
  }
  return {};
}

}  // namespace korvale::app::release_check
