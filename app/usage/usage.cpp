#include "app/usage/usage.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <utility>

#include "app/base/command_error.hpp"
#include "app/config/config.hpp"
#include "app/config/services.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/persist/atomic_write.hpp"
#include "core/persist/json_file.hpp"
#include "core/util/text.hpp"

namespace korvale::app::usage {
namespace {

constexpr std::string_view kTarget = "app::usage";
// "usage.json" is a few dozen bytes.
constexpr std::size_t kMaxFile = 64 * 1024;
// The reply is never read.
constexpr std::size_t kMaxReply = 64 * 1024;

std::string consent_text(std::optional<bool> consent) {
  if (!consent) return "None";
  return *consent ? "Some(true)" : "Some(false)";
}

bool switched_off() {
  const char* value = std::getenv("KORVALE_BROADCASTER_USAGE_STATS");
  if (!value || !util::is_valid_utf8(value)) return false;
  const auto trimmed = util::trim(value);
  return trimmed == "false" || trimmed == "off" || trimmed == "0";
}

Identity identity() {
  return Identity{std::string(kAppConfig.version), std::string(kServices.usage_site_id),
                  std::string(kServices.usage_hostname)};
}

void post_event(const http::Client& client, const std::string& endpoint, const std::string& body,
                const std::string& name) {
  try {
    auto reply = client.post(endpoint, body, "application/json");
    if (!reply) {
      log::info(kTarget, "usage stats: {} not sent: {}", name, reply.error());
    } else if (reply->success()) {
      log::debug(kTarget, "usage stats: {} sent", name);
    } else {
      log::info(kTarget, "usage stats: {} answered {}", name,
                http::status_text(reply->status).substr(5));
    }
  } catch (const std::exception& e) {
    log::info(kTarget, "usage stats: {} not sent: {}", name, e.what());
  }
}

asio::awaitable<void> post_in_background(runtime::Handle tasks, http::Client client,
                                         std::string endpoint, std::string body, std::string name) {
  co_await tasks.run_blocking(post_event, std::move(client), std::move(endpoint), std::move(body),
                              std::move(name));
}

std::uint64_t seconds_since_epoch(util::Clock& clock) {
  const auto since = clock.wall().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

asio::awaitable<void> run_daily(std::weak_ptr<Shell> weak, Sleeper sleeper, SnapshotSource source) {
  for (;;) {
    auto wait = sleeper(kDailyEvery);
    co_await std::move(wait);
    const auto shell = weak.lock();
    if (!shell) co_return;
    try {
      const auto snapshot = source ? source() : latest_snapshot(*shell);
      if (snapshot && shell->usage()) shell->usage()->daily(*snapshot);
    } catch (const std::exception& e) {
      log::warn(kTarget, "usage stats: daily_active not sent: {}", e.what());
    }
  }
}

}  // namespace

std::string user_agent() {
  return fmt::format(
      "Mozilla/5.0 ({}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/150.0.0.0 Safari/537.36 "
      "KorvaleBroadcaster/{}",
      "X11; Linux x86_64", kAppConfig.version);
}

Usage::Usage(std::filesystem::path path, Stored stored, bool available,
             std::optional<http::Client> client, UsageOptions options)
    : path_(std::move(path)),
      available_(available),
      client_(std::move(client)),
      options_(std::move(options)),
      stored_(stored) {}

std::shared_ptr<Usage> Usage::load(const std::filesystem::path& data_dir, UsageOptions options) {
  auto path = data_dir / kFileName;
  const Stored stored = persist::read_json<Stored>(path, kMaxFile).value_or(Stored{});
  const bool available = !switched_off();
  std::optional<http::Client> client;
  if (available) {
    http::Settings settings;
    settings.user_agent = user_agent();
    settings.limits.connect = kTimeout;
    settings.limits.timeout = kTimeout;
    settings.limits.max_body = kMaxReply;
    if (auto made = http::Client::create(std::move(settings))) {
      client = std::move(*made);
    } else {
      log::warn(kTarget, "usage stats: no http client: {}", made.error());
    }
  }
  if (options.endpoint.empty()) options.endpoint = std::string(kServices.usage_endpoint);
  log::info(kTarget, "usage stats: available={} consent={}", available,
            consent_text(stored.consent));
  return std::shared_ptr<Usage>(
      new Usage(std::move(path), stored, available, std::move(client), std::move(options)));
}

void Usage::attach(runtime::Handle tasks) {
  util::LockGuard lock(tasks_mutex_);
  tasks_ = std::move(tasks);
}

std::optional<bool> Usage::consent() const {
  util::LockGuard lock(stored_mutex_);
  return stored_.consent;
}

UsageStatus Usage::status() const { return UsageStatus{available_, consent()}; }

bool Usage::sending() const { return client_ && consent() == true; }

void Usage::send(std::string_view name, std::string_view label, const Data& data) {
  if (!client_) return;
  std::optional<runtime::Handle> tasks;
  {
    util::LockGuard lock(tasks_mutex_);
    tasks = tasks_;
  }
  if (!tasks) return;
  tasks->spawn(post_in_background(*tasks, *client_, options_.endpoint,
                                  event_body(identity(), name, label, data), std::string(name)));
}

void Usage::observe(const api::Snapshot& snapshot) {
  if (!sending()) return;
  const auto label = mode_label(snapshot);
  if (!label) return;
  const Data base = base_fields(snapshot, *label, kAppConfig.version);
  if (!app_start_sent_.exchange(true)) send("app_start", *label, base);
  for (auto& event : stream_events(snapshot, *label)) {
    bool fresh = false;
    {
      util::LockGuard lock(sent_mutex_);
      fresh = sent_.insert(event.key).second;
    }
    if (!fresh) continue;
    // The entry's own keys win.
    Data data = std::move(event.data);
    data.insert(base.begin(), base.end());
    send("stream_connected", *label, data);
  }
}

void Usage::daily(const api::Snapshot& snapshot) {
  if (!sending()) return;
  const auto label = mode_label(snapshot);
  if (!label) return;
  Data data = base_fields(snapshot, *label, kAppConfig.version);
  data["on_air"] = json::Value::from_bool(snapshot.role == api::Role::OnAir);
  data["sending"] = json::Value::from_bool(snapshot.sending);
  send("daily_active", *label, data);
}

std::expected<void, CommandError> Usage::set_consent(bool consent,
                                                     const std::optional<api::Snapshot>& now) {
  const Stored decided{consent, seconds_since_epoch(*options_.clock)};
  // Not flushed: a decision lost to a power cut is asked again.
  if (auto written =
          persist::atomic_write(path_, json::to_text(decided, json::Layout::pretty), false);
      !written) {
    return std::unexpected(shell_error("usage_stats_failed", written.error().message()));
  }
  {
    util::LockGuard lock(stored_mutex_);
    stored_ = decided;
  }
  log::info(kTarget, "usage stats: consent set to {}", consent);
  if (consent && now) observe(*now);
  return {};
}

std::optional<api::Snapshot> latest_snapshot(const Shell& shell) {
  auto core = shell.core();
  if (!core) return std::nullopt;
  return api::Snapshot(*core->snapshots().borrow());
}

UsageStatus usage_stats_status(const Shell& shell) {
  if (!shell.usage()) return UsageStatus{};
  return shell.usage()->status();
}

std::expected<void, CommandError> set_usage_stats(const Shell& shell, bool consent) {
  if (!shell.usage()) {
    return std::unexpected(shell_error("usage_stats_failed", "usage statistics not set up"));
  }
  return shell.usage()->set_consent(consent, consent ? latest_snapshot(shell) : std::nullopt);
}

void spawn_daily(const std::shared_ptr<Shell>& shell, Sleeper sleeper, SnapshotSource source) {
  if (!sleeper) sleeper = timer_sleeper(shell->tasks());
  shell->tasks().spawn(run_daily(shell, std::move(sleeper), std::move(source)));
}

}  // namespace korvale::app::usage
