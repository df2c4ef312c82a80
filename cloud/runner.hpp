#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/client.hpp"
#include "cloud/cloud_error.hpp"
#include "cloud/cloud_status.hpp"
#include "cloud/config.hpp"
#include "cloud/device.hpp"
#include "cloud/jitter.hpp"
#include "cloud/link_client.hpp"
#include "cloud/link_file.hpp"
#include "cloud/link_state.hpp"
#include "cloud/link_timer.hpp"
#include "cloud/msg.hpp"
#include "cloud/payload.hpp"
#include "cloud/request_queue.hpp"
#include "cloud/token_store.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/watch.hpp"
#include "core/secrets/keyring.hpp"

namespace korvale::testkit {
class RunnerPeer;
}

namespace korvale::cloud {

// What the runner is built on besides the engine and the settings; tests replace each.
struct RunnerDeps {
  std::shared_ptr<LinkTimer> timer = system_timer();
  // Jitter of the delays and the fair choice between ready events of the loop.
  Draw draw = unit_random;
  // None: the service's HTTP client, built from the settings.
  std::shared_ptr<LinkClient> client;
  // None: the user's credential store (Secret Service).
  std::shared_ptr<secrets::Keyring> keyring;
  std::chrono::milliseconds keychain_limit = secrets::kKeychainTimeout;
};

// The dashboard link's state machine and the owner of all its state: the token, "cloud.json",
// a device-code flow, the heartbeat schedule, the last success and failure. Built on the thread
// that starts the link; from then on used only by its loop on the link's own one-thread runtime
// (bind() names that runtime), one request or tick at a time, so nothing here is locked.
class Runner {
 public:
  using SteadyTime = LinkTimer::SteadyTime;
  using Duration = std::chrono::nanoseconds;

  // Reads "cloud.json" and the token store (which may wait on the keychain) and publishes the
  // first status. Fails with the HTTP client's text.
  static std::expected<std::shared_ptr<Runner>, std::string> create(std::shared_ptr<Device> device,
                                                                    CloudConfig config,
                                                                    RunnerDeps deps = {});

  // A receiver that has seen the current status.
  runtime::WatchReceiver<CloudStatus> subscribe() const { return status_tx_.subscribe(); }

  // The loop: window requests, the stop and the ticks, until the stop changes or the queue
  // closes. Runs on `rt`, a runtime with one worker.
  static asio::awaitable<void> run(std::shared_ptr<Runner> self, runtime::Handle rt,
                                   RequestReceiver requests, runtime::WatchReceiver<bool> stop);

 private:
  // The tests drive one request or tick at a time and read the schedule.
  friend class testkit::RunnerPeer;

  Runner(std::shared_ptr<Device> device, CloudConfig config, RunnerDeps deps,
         std::shared_ptr<LinkClient> client, TokenStore tokens);

  // The runtime of the blocking calls and of the waits; set by run().
  void bind(runtime::Handle rt) { rt_.emplace(std::move(rt)); }

  asio::awaitable<void> handle(Msg msg);
  asio::awaitable<void> tick();

  CloudStatus status() const;
  void publish() { status_tx_.send(status()); }
  SteadyTime next_wake();
  std::expected<void, CloudError> save();
  Duration clamp(double seconds) const;
  Duration backoff(std::uint32_t attempt, std::optional<Duration> retry_after, Duration cap) const;

  // The event's step. Not a coroutine, so the step is made before the caller suspends: GCC
  // destroys a temporary of a co_await expression twice, so callers pass only trivial ones.
  template <class Event>
  asio::awaitable<void> react(const Event& event) {
    return apply(step(link_, event));
  }
  // The state's next value and its steps, carried out in order.
  asio::awaitable<void> apply(LinkStep step);
  asio::awaitable<void> carry_out(LinkAction action);
  // "cloud.json" back to unlinked and saved.
  void forget_file(ForgetFile::Failure failure);

  // Device-code linking.
  asio::awaitable<std::optional<CloudError>> link_start();
  asio::awaitable<std::optional<CloudError>> start_flow(const api::Snapshot& snapshot);
  asio::awaitable<void> unlink();
  asio::awaitable<void> keychain_retry(SteadyTime now);
  asio::awaitable<void> poll();
  asio::awaitable<void> linked(Linked record);

  // Heartbeat and dashboard commands.
  asio::awaitable<void> heartbeat(const api::Snapshot& snapshot, std::string signature);
  // True when commands not run before were recorded and run.
  asio::awaitable<bool> commands(std::vector<Command> listed, const std::vector<std::string>& sent);
  asio::awaitable<void> execute(const Command& command);
  // The engine's answer (or the failure of the task that waited for it), or none when the time
  // ran out first.
  asio::awaitable<std::optional<runtime::Completion<GoOnAirResult>::Answer>> go_on_air_within(
      Duration limit);

  const runtime::Handle& rt() const;
  std::string wall_text();
  Duration retry_after_of(const ApiError& error) const;

  std::shared_ptr<Device> device_;
  CloudConfig config_;
  std::shared_ptr<LinkTimer> timer_;
  Draw draw_;
  std::shared_ptr<LinkClient> client_;
  TokenStore tokens_;
  StateFile state_file_;
  LinkFile link_file_;
  Link link_ = Unlinked{};
  payload::Mode mode_;
  payload::LevelsWindow levels_;
  std::string last_sig_;
  SteadyTime next_heartbeat_;
  Duration heartbeat_interval_;
  std::optional<SteadyTime> last_attempt_;
  std::uint32_t failures_ = 0;
  bool was_on_air_ = false;
  std::optional<std::string> last_ok_;
  std::optional<CloudError> last_error_;
  runtime::WatchSender<CloudStatus> status_tx_{CloudStatus{}};
  std::optional<runtime::Handle> rt_;
};

// The link's error for a failed request, as the window sees it.
CloudError map_err(const ApiError& error);

// An id or a type the service sent, as a log line shows it: one clean line of at most
// kMaxLoggedChars characters. "cloud.json" keeps the exact text.
inline constexpr std::size_t kMaxLoggedChars = 100;
std::string logged(std::string_view service_text);

// The user code as a log line shows it: all but its last two characters masked, at most
// kMaxLoggedChars characters in all.
std::string masked_code(std::string_view code);

}  // namespace korvale::cloud
