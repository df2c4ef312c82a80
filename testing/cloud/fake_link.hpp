#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/device.hpp"
#include "cloud/link_client.hpp"
#include "cloud/link_timer.hpp"
#include "core/json/value.hpp"
#include "core/runtime/completion.hpp"

namespace korvale::testkit {

// The link's time, moved only by advance(); a sleep ends when time passes its deadline. Steady
// time starts far from zero; wall time at 2024-03-05T07:08:09Z. Any thread.
class FakeTimer final : public cloud::LinkTimer {
 public:
  static constexpr SteadyTime kSteadyStart{std::chrono::seconds(1'000'000)};
  static constexpr WallTime kWallStart{std::chrono::seconds(1'709'622'489)};

  SteadyTime now() override;
  WallTime wall() override;
  asio::awaitable<bool> sleep_until(SteadyTime deadline, runtime::Notify& wake) override;

  void advance(std::chrono::nanoseconds by);
  // How many sleeps wait now, their deadline not yet reached.
  std::size_t sleepers() const;
  // The earliest deadline of a waiting sleep.
  std::optional<SteadyTime> next_deadline() const;

 private:
  struct Sleeper {
    SteadyTime deadline;
    runtime::Notify* wake;
    std::shared_ptr<bool> fired;
  };

  mutable std::mutex mutex_;
  std::chrono::nanoseconds elapsed_{0};
  std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

// One request the client got.
struct ClientCall {
  std::string endpoint;  // "link/start/", "link/poll/", "heartbeat/", "unlink/"
  std::string argument;  // the device name, the device code or the token
  json::Value body;      // the heartbeat's body
};

// The dashboard-link client with scripted answers per endpoint, in order; without a script a
// request gets the model's plain answer (a code, pending, an empty reply, done). Any thread.
class ScriptedLinkClient final : public cloud::LinkClient {
 public:
  using Start = std::expected<cloud::LinkStart, cloud::ApiError>;
  using Poll = std::expected<cloud::PollOutcome, cloud::ApiError>;
  using Beat = std::expected<cloud::HeartbeatReply, cloud::ApiError>;
  using Done = std::expected<void, cloud::ApiError>;

  Start link_start(const std::string& device_name, const std::string& os,
                   const std::string& app_version) override;
  Poll link_poll(const std::string& device_code) override;
  Beat heartbeat(const std::string& token, const json::Value& body) override;
  Done unlink(const std::string& token) override;

  void next_start(Start answer);
  void next_poll(Poll answer);
  void next_heartbeat(Beat answer);
  void next_unlink(Done answer);
  // Runs inside the link start request, before its answer.
  void on_start(std::function<void()> hook);
  // Runs inside the heartbeat request, before its answer.
  void on_heartbeat(std::function<void(const json::Value& body)> hook);

  std::vector<ClientCall> calls() const;
  std::vector<ClientCall> calls(std::string_view endpoint) const;

  static cloud::LinkStart code(double expires_in = 900, double interval = 5);
  static cloud::ApiError http(std::uint16_t status, std::optional<std::uint64_t> retry_after = {});

 private:
  mutable std::mutex mutex_;
  std::deque<Start> starts_;
  std::deque<Poll> polls_;
  std::deque<Beat> beats_;
  std::deque<Done> unlinks_;
  std::function<void()> start_hook_;
  std::function<void(const json::Value&)> heartbeat_hook_;
  std::vector<ClientCall> calls_;
};

// The engine as the link sees it: the snapshot and levels the test sets, a go-on-air that
// succeeds, fails or never ends, a local stop that is counted. Any thread.
class FakeDevice final : public cloud::Device {
 public:
  enum class GoOnAir { succeed, fail, hang };

  FakeDevice();

  api::Snapshot snapshot() override;
  api::Levels levels() override;
  runtime::Completion<cloud::GoOnAirResult> go_on_air(const runtime::Handle& on) override;
  void local_stop() override;

  void set_snapshot(api::Snapshot snapshot);
  // Change one field of the snapshot.
  void set_mode(std::optional<api::Mode> mode);
  void set_role(api::Role role);
  void set_device_name(std::string name);
  void set_levels(api::Levels levels);
  void set_go_on_air(GoOnAir mode, api::CoreError error = {});
  void on_local_stop(std::function<void()> hook);

  int go_on_air_calls() const;
  int local_stop_calls() const;
  int levels_reads() const;

 private:
  mutable std::mutex mutex_;
  api::Snapshot snapshot_;
  api::Levels levels_;
  GoOnAir mode_ = GoOnAir::succeed;
  api::CoreError error_;
  std::function<void()> stop_hook_;
  std::vector<runtime::Promise<cloud::GoOnAirResult>> hanging_;
  int go_on_air_calls_ = 0;
  int local_stop_calls_ = 0;
  int levels_reads_ = 0;
};

// A snapshot with what the link reads: mode, role, not sending, input ok, device "studio-pc".
api::Snapshot link_snapshot(std::optional<api::Mode> mode = api::Mode::Standalone,
                            api::Role role = api::Role::Standby);

}  // namespace korvale::testkit
