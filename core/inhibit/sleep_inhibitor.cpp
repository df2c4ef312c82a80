/*
 * Runs each hold on a thread of its own, so that acquire does not wait for the backend. acquire
 * spawns the thread and keeps it in held_; the thread takes the hold, waits for its stop and gives
 * the hold back itself. release asks for the stop and joins for a limited time, after which a busy
 * thread runs on alone.
 */
#include "core/inhibit/sleep_inhibitor.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include "core/log/log.hpp"
#include "core/util/lock.hpp"
#include "core/util/text.hpp"

namespace korvale::inhibit {
namespace {

constexpr std::string_view kTarget = "inhibit";

// A value that is not valid UTF-8 counts as unset.
bool switched_off() {
  const char* value = std::getenv(SleepInhibitor::kSwitchVar.data());
  return value != nullptr && util::is_valid_utf8(value);
}

// The body of the "sleep-inhibit" thread: holds until the stop is asked for.
void hold(const std::stop_token& stop, InhibitBackend& backend, std::atomic<bool>& failure_logged) {
  auto handle = backend.acquire();
  if (!handle) {
    if (!failure_logged.exchange(true)) {
      log::warn(kTarget, "sleep inhibitor unavailable: {}", handle.error());
    } else {
      log::debug(kTarget, "sleep inhibitor unavailable: {}", handle.error());
    }
    return;
  }
  // A release that gave up on us while the backend was busy: give the hold back at once.
  if (stop.stop_requested()) {
    backend.release(*handle);
    return;
  }
  log::info(kTarget, "sleep inhibited while on air");
  std::mutex mutex;
  std::condition_variable_any stopped;
  {
    auto guard = util::lock(mutex);
    // The predicate is always false, so only the stop ends the wait; a spurious wake-up goes back
    // to waiting.
    stopped.wait(guard, stop, [] { return false; });
  }
  backend.release(*handle);
}

}  // namespace

SleepInhibitor::SleepInhibitor(std::shared_ptr<InhibitBackend> backend,
                               std::chrono::milliseconds release_wait)
    : backend_(std::move(backend)),
      release_wait_(release_wait),
      failure_logged_(std::make_shared<std::atomic<bool>>(false)) {}

SleepInhibitor::~SleepInhibitor() { release(); }

void SleepInhibitor::acquire() {
  if (held_ || !backend_ || switched_off()) return;
  // The thread gets its own shares of the backend and the flag, because once detached it can
  // outlive the inhibitor.
  auto thread = util::NamedThread::spawn(
      "sleep-inhibit", [backend = backend_, logged = failure_logged_](std::stop_token stop) {
        hold(stop, *backend, *logged);
      });
  if (!thread) {
    log::warn(kTarget, "sleep inhibitor thread: {}", thread.error().message());
    return;
  }
  // Stays set even when the backend fails and the thread has ended, so a new attempt needs a
  // release first.
  held_ = std::move(*thread);
}

void SleepInhibitor::release() {
  if (!held_) return;
  util::NamedThread thread = std::move(*held_);
  held_.reset();
  thread.request_stop();
  if (!util::join_timeout(std::move(thread), release_wait_)) {
    log::debug(kTarget, "sleep inhibitor thread still busy; detached");
  }
}

}  // namespace korvale::inhibit
