#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/command_error.hpp"
#include "app/http/client.hpp"
#include "app/release/notice.hpp"
#include "app/release/release_state.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/sleeper.hpp"

namespace korvale::app::release_check {

inline constexpr std::chrono::seconds kFirstCheck{60};
inline constexpr std::chrono::seconds kCheckEvery{21'600};
inline constexpr std::chrono::seconds kTimeout{15};
inline constexpr std::size_t kMaxDocument = 1024 * 1024;

// The release notice: one small document on the release site compared with the running version.
// A new or changed notice is kept in the shell's ReleaseState and sent as "release-available".

// "KorvaleBroadcaster/{version} (linux)".
std::string user_agent();

// The release document's address: KORVALE_BROADCASTER_RELEASE_URL trimmed when set ("off":
// none, the check is off), else the built-in one. Any thread.
std::optional<std::string> source_url();

// The check's client: 15 s for the whole request, documents of at most 1 MiB.
std::expected<http::Client, std::string> client();

// One check, with its log line, its update of the ReleaseState and its event: the notice, none
// when the running version is the latest, or the error text. Runs on the shell's task pool; the
// request goes through its blocking threads.
using CheckResult = std::expected<std::optional<ReleaseNotice>, std::string>;
asio::awaitable<CheckResult> run_check(std::shared_ptr<Shell> shell, http::Client client,
                                       std::string url);

// The check of the window's "check_release": the address of source_url() with its own client;
// every failure is "update_check_failed" with "release check is off", the client's text or the
// check's. Runs on the shell's task pool.
asio::awaitable<std::expected<std::optional<ReleaseNotice>, CommandError>> check_release(
    std::shared_ptr<Shell> shell);

// Starts the periodic check (60 s after start, then every 6 h from the end of the last) on the
// task pool, or logs why not; returns at once. An empty sleeper waits on the pool's timers.
void spawn(const std::shared_ptr<Shell>& shell, Sleeper sleeper = {});

// A copy of the kept notice. Any thread.
std::optional<ReleaseNotice> get_release_notice(const Shell& shell);

// Opens a page of the release site with the system's handler; anything else is refused with
// "invalid_input". Nothing, or the command error. The thread the page's calls arrive on.
std::expected<void, CommandError> open_release_page(const Shell& shell, std::string_view url);

}  // namespace korvale::app::release_check
