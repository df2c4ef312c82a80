#pragma once
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "app/base/command_error.hpp"
#include "app/http/client.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/sleeper.hpp"
#include "app/usage/events.hpp"
#include "core/api/snapshot.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/clock.hpp"
#include "core/util/mutex.hpp"

namespace korvale::app::usage {

inline constexpr std::chrono::seconds kDailyEvery{86'400};
inline constexpr std::chrono::seconds kTimeout{10};
inline constexpr std::string_view kFileName = "usage.json";

// The content of "usage.json": the user's decision and when it was made.
struct Stored {
  std::optional<bool> consent;              // none: not decided
  std::optional<std::uint64_t> decided_at;  // seconds since 1970

  static constexpr std::string_view kJsonName = "Stored";
  static auto json_fields() {
    return std::tuple{json::field("consent", &Stored::consent),
                      json::field("decidedAt", &Stored::decided_at)};
  }
};

// The answer of "usage_stats_status".
struct UsageStatus {
  bool available = false;
  std::optional<bool> consent;

  bool operator==(const UsageStatus&) const = default;

  static constexpr std::string_view kJsonName = "UsageStatus";
  static auto json_fields() {
    return std::tuple{json::field("available", &UsageStatus::available, json::Missing::required),
                      json::field("consent", &UsageStatus::consent)};
  }
};

// The browser-like agent the statistics site expects, with the program's version.
std::string user_agent();

struct UsageOptions {
  std::string endpoint;                         // empty: the built-in statistics endpoint
  util::ClockPtr clock = util::system_clock();  // the decision's time stamp
};

// The usage statistics: "app_start" once a run, "stream_connected" once a run per server, and
// "daily_active", all only with the user's consent. One per process, shared by the snapshot
// forwarder, the daily task and the window's commands; every member is safe from any thread.
// Requests go out as detached tasks of the pool given to attach(), never retried.
class Usage {
 public:
  // Reads "usage.json" in the data directory (anything unreadable: not decided) and
  // KORVALE_BROADCASTER_USAGE_STATS ("false", "off" or "0" switch the feature off).
  static std::shared_ptr<Usage> load(const std::filesystem::path& data_dir,
                                     UsageOptions options = {});

  // The pool the requests run on; nothing is sent before.
  void attach(runtime::Handle tasks);

  bool available() const { return available_; }
  std::optional<bool> consent() const;
  UsageStatus status() const;
  // A client exists and the user agreed.
  bool sending() const;

  // Sends "app_start" and the "stream_connected" events that are due.
  void observe(const api::Snapshot& snapshot);
  // Sends "daily_active".
  void daily(const api::Snapshot& snapshot);
  // Stores the decision (the memory follows only once the file is in place), then observes
  // `now` when the user agreed and the engine runs. The command error text on failure.
  std::expected<void, CommandError> set_consent(bool consent,
                                                const std::optional<api::Snapshot>& now);

  const std::filesystem::path& path() const { return path_; }

 private:
  Usage(std::filesystem::path path, Stored stored, bool available,
        std::optional<http::Client> client, UsageOptions options);
  void send(std::string_view name, std::string_view label, const Data& data);

  const std::filesystem::path path_;
  const bool available_;
  const std::optional<http::Client> client_;
  const UsageOptions options_;
  mutable util::Mutex stored_mutex_;
  Stored stored_ GUARDED_BY(stored_mutex_);
  util::Mutex sent_mutex_;
  std::set<std::string> sent_ GUARDED_BY(sent_mutex_);
  std::atomic<bool> app_start_sent_{false};
  mutable util::Mutex tasks_mutex_;
  std::optional<runtime::Handle> tasks_ GUARDED_BY(tasks_mutex_);
};

// A copy of the engine's latest snapshot, when the engine runs.
std::optional<api::Snapshot> latest_snapshot(const Shell& shell);

// The window commands' bodies.
UsageStatus usage_stats_status(const Shell& shell);
std::expected<void, CommandError> set_usage_stats(const Shell& shell, bool consent);

// The daily task: a day after start and every day after, "daily_active" from the engine's
// latest snapshot, or nothing that day while the engine does not run. An empty sleeper waits on
// the pool's timers, an empty source reads the shell's engine.
using SnapshotSource = std::function<std::optional<api::Snapshot>()>;
void spawn_daily(const std::shared_ptr<Shell>& shell, Sleeper sleeper = {},
                 SnapshotSource source = {});

}  // namespace korvale::app::usage
