/*
 * Stands in for what the dashboard link talks to: time, the server and the engine. Time moves only
 * through advance(), which wakes the sleeps it has made due; the client logs each request and
 * answers from a queue per endpoint; the device returns what the test set and counts calls. Each
 * fake guards its state with its own mutex and runs hooks with that mutex released, so a hook can
 * call back into the same fake.
 */
#include "testing/cloud/fake_link.hpp"

#include <algorithm>

namespace korvale::testkit {

FakeTimer::SteadyTime FakeTimer::now() {
  std::lock_guard lock(mutex_);
  return kSteadyStart + elapsed_;
}

FakeTimer::WallTime FakeTimer::wall() {
  std::lock_guard lock(mutex_);
  // Both clocks derive from the one `elapsed_`, so they move together; the cast fits nanoseconds
  // to the wall clock's own tick.
  return kWallStart + std::chrono::duration_cast<WallTime::duration>(elapsed_);
}

// Returns true when the deadline was reached and false when something else notified `wake` first.
// With a deadline 5 s ahead, a notify after advance(3 s) gives false, while advance(5 s) gives
// true.
asio::awaitable<bool> FakeTimer::sleep_until(SteadyTime deadline, runtime::Notify& wake) {
  auto sleeper = std::make_shared<Sleeper>(Sleeper{deadline, &wake, std::make_shared<bool>(false)});
  {
    std::lock_guard lock(mutex_);
    // The check and the registration share one lock, so an advance() from another thread is either
    // seen here or finds the sleeper in the list. A deadline already reached returns without
    // waiting.
    if (kSteadyStart + elapsed_ >= deadline) co_return true;
    sleepers_.push_back(sleeper);
  }
  (void)co_await wake.wait();
  std::lock_guard lock(mutex_);
  // Removed whatever ended the wait, so an interrupted sleep no longer shows in sleepers() or
  // next_deadline().
  std::erase(sleepers_, sleeper);
  co_return *sleeper->fired || kSteadyStart + elapsed_ >= deadline;
}

// Moves time in one jump, then wakes what became due: with sleeps at 5 s and 30 s, advance(10 s)
// wakes only the first, and code that wakes reads 10 s, not 5 s.
void FakeTimer::advance(std::chrono::nanoseconds by) {
  std::vector<std::shared_ptr<Sleeper>> due;
  {
    std::lock_guard lock(mutex_);
    elapsed_ += by;
    for (auto& s : sleepers_) {
      // A fired sleeper stays listed until its coroutine resumes; skipping it keeps a second
      // advance() from notifying it again.
      if (!*s->fired && s->deadline <= kSteadyStart + elapsed_) {
        *s->fired = true;
        due.push_back(s);
      }
    }
  }
  // Notified after the lock is released, because sleep_until takes the same mutex when it resumes.
  for (auto& s : due) s->wake->notify();
}

std::size_t FakeTimer::sleepers() const {
  std::lock_guard lock(mutex_);
  return std::count_if(sleepers_.begin(), sleepers_.end(),
                       [](const auto& s) { return !*s->fired; });
}

// Sleepers that have fired but not yet resumed are passed over; nullopt means that no sleep is
// waiting.
std::optional<FakeTimer::SteadyTime> FakeTimer::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<SteadyTime> earliest;
  for (const auto& s : sleepers_) {
    if (*s->fired) continue;
    if (!earliest || s->deadline < *earliest) earliest = s->deadline;
  }
  return earliest;
}

// The request is logged, then the hook runs unlocked, and only then is the answer taken. A hook
// therefore finds its own request in calls() and can still script the answer to it with
// next_start().
ScriptedLinkClient::Start ScriptedLinkClient::link_start(const std::string& device_name,
                                                         const std::string&, const std::string&) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({"link/start/", device_name, {}});
    hook = start_hook_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  if (starts_.empty()) return code();
  auto answer = std::move(starts_.front());
  starts_.pop_front();
  return answer;
}

ScriptedLinkClient::Poll ScriptedLinkClient::link_poll(const std::string& device_code) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"link/poll/", device_code, {}});
  // An unscripted poll stays pending, so approval comes only when the test queues it.
  if (polls_.empty()) return cloud::PollPending{};
  auto answer = std::move(polls_.front());
  polls_.pop_front();
  return answer;
}

// Same order as link_start: log, hook, answer. The hook gets the body of this request and may
// queue the reply to it.
ScriptedLinkClient::Beat ScriptedLinkClient::heartbeat(const std::string& token,
                                                       const json::Value& body) {
  std::function<void(const json::Value&)> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({"heartbeat/", token, body});
    hook = heartbeat_hook_;
  }
  if (hook) hook(body);
  std::lock_guard lock(mutex_);
  if (beats_.empty()) return cloud::HeartbeatReply{};
  auto answer = std::move(beats_.front());
  beats_.pop_front();
  return answer;
}

ScriptedLinkClient::Done ScriptedLinkClient::unlink(const std::string& token) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"unlink/", token, {}});
  // An empty expected<void> is success, so an unscripted unlink succeeds.
  if (unlinks_.empty()) return {};
  auto answer = std::move(unlinks_.front());
  unlinks_.pop_front();
  return answer;
}

void ScriptedLinkClient::next_start(Start answer) {
  std::lock_guard lock(mutex_);
  starts_.push_back(std::move(answer));
}
void ScriptedLinkClient::next_poll(Poll answer) {
  std::lock_guard lock(mutex_);
  polls_.push_back(std::move(answer));
}
void ScriptedLinkClient::next_heartbeat(Beat answer) {
  std::lock_guard lock(mutex_);
  beats_.push_back(std::move(answer));
}
void ScriptedLinkClient::next_unlink(Done answer) {
  std::lock_guard lock(mutex_);
  unlinks_.push_back(std::move(answer));
}
void ScriptedLinkClient::on_start(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  start_hook_ = std::move(hook);
}
void ScriptedLinkClient::on_heartbeat(std::function<void(const json::Value&)> hook) {
  std::lock_guard lock(mutex_);
  heartbeat_hook_ = std::move(hook);
}

std::vector<ClientCall> ScriptedLinkClient::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<ClientCall> ScriptedLinkClient::calls(std::string_view endpoint) const {
  std::lock_guard lock(mutex_);
  std::vector<ClientCall> out;
  for (const auto& c : calls_) {
    // Exact match, trailing slash included: "heartbeat/" finds calls, "heartbeat" finds none.
    if (c.endpoint == endpoint) out.push_back(c);
  }
  return out;
}

// The codes are the same on each call; a test that must tell two starts apart has to script its
// own.
cloud::LinkStart ScriptedLinkClient::code(double expires_in, double interval) {
  cloud::LinkStart s;
  s.device_code = "device-code-secret-1";
  s.user_code = "WXYZ-1234";
  s.verification_url = "https://dashboard.example/link";
  s.verification_url_complete = "https://dashboard.example/link?code=WXYZ-1234";
  s.expires_in = expires_in;
  s.interval = interval;
  return s;
}

cloud::ApiError ScriptedLinkClient::http(std::uint16_t status,
                                         std::optional<std::uint64_t> retry_after) {
  return cloud::ApiError::http(status, std::nullopt, std::nullopt, retry_after);
}

FakeDevice::FakeDevice() : snapshot_(link_snapshot()) {}

api::Snapshot FakeDevice::snapshot() {
  std::lock_guard lock(mutex_);
  return snapshot_;
}

api::Levels FakeDevice::levels() {
  std::lock_guard lock(mutex_);
  ++levels_reads_;
  return levels_;
}

// On succeed or fail the completion is already answered when it is returned. The call is counted
// in every mode, also when it hangs.
runtime::Completion<cloud::GoOnAirResult> FakeDevice::go_on_air(const runtime::Handle&) {
  auto [promise, completion] = runtime::make_promise<cloud::GoOnAirResult>();
  std::lock_guard lock(mutex_);
  ++go_on_air_calls_;
  switch (mode_) {
    case GoOnAir::succeed:
      promise.answer({});
      break;
    case GoOnAir::fail:
      promise.answer(std::unexpected(error_));
      break;
    case GoOnAir::hang:
      // Kept in the device so that the promise outlives this call unanswered; a later
      // set_go_on_air() affects new calls only.
      hanging_.push_back(std::move(promise));
      break;
  }
  return std::move(completion);
}

void FakeDevice::local_stop() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    ++local_stop_calls_;
    hook = stop_hook_;
  }
  // The count is raised before the hook runs, so the hook already sees this stop in
  // local_stop_calls().
  if (hook) hook();
}

void FakeDevice::set_snapshot(api::Snapshot snapshot) {
  std::lock_guard lock(mutex_);
  snapshot_ = std::move(snapshot);
}

void FakeDevice::set_mode(std::optional<api::Mode> mode) {
  std::lock_guard lock(mutex_);
  snapshot_.mode = mode;
}

void FakeDevice::set_role(api::Role role) {
  std::lock_guard lock(mutex_);
  snapshot_.role = role;
}

void FakeDevice::set_device_name(std::string name) {
  std::lock_guard lock(mutex_);
  snapshot_.device_name = std::move(name);
}

void FakeDevice::set_levels(api::Levels levels) {
  std::lock_guard lock(mutex_);
  levels_ = levels;
}

// Replaces the error as well as the mode: fail without an error argument answers with a default
// CoreError.
void FakeDevice::set_go_on_air(GoOnAir mode, api::CoreError error) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  error_ = std::move(error);
}

void FakeDevice::on_local_stop(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  stop_hook_ = std::move(hook);
}

int FakeDevice::go_on_air_calls() const {
  std::lock_guard lock(mutex_);
  return go_on_air_calls_;
}
int FakeDevice::local_stop_calls() const {
  std::lock_guard lock(mutex_);
  return local_stop_calls_;
}
int FakeDevice::levels_reads() const {
  std::lock_guard lock(mutex_);
  return levels_reads_;
}

api::Snapshot link_snapshot(std::optional<api::Mode> mode, api::Role role) {
  api::Snapshot s;
  s.device_name = "studio-pc";
  s.input.state = api::InputState::Ok;
  s.mode = mode;
  s.role = role;
  s.sending = false;
  return s;
}

}  // namespace korvale::testkit
