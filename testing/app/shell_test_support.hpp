/*
 * Gives tests a Shell built on their own emitter, hooks and clock, and an emitter that keeps what
 * it is sent in a mutex-guarded list, which the test reads back as copies.
 */
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/shell.hpp"
#include "core/util/clock.hpp"

namespace korvale::app::test {

struct Event {
  std::string name;
  std::string payload;
  util::Clock::SteadyTime at;
};

// Records the events with the time of the shell's clock. Any thread.
class RecordingEmitter : public Emitter {
 public:
  explicit RecordingEmitter(util::ClockPtr clock = util::system_clock())
      : clock_(std::move(clock)) {}
  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex_);
    // The clock is read under the lock, so the order of the list is also the order of the
    // readings.
    events_.push_back({std::string(name), std::move(payload), clock_->steady()});
  }
  // An empty `name` selects every event; otherwise the match is exact. The copies keep the order
  // of emission and stay usable while other threads go on emitting.
  std::vector<Event> events(std::string_view name = {}) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (name.empty() || e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  util::ClockPtr clock_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

inline std::shared_ptr<Shell> make_shell(std::shared_ptr<Emitter> emitter,
                                         engine::CoreOptions options = {}, ShellHooks hooks = {},
                                         util::ClockPtr clock = util::system_clock()) {
  Shell::Deps deps;
  deps.emitter = std::move(emitter);
  deps.hooks = std::move(hooks);
  deps.clock = std::move(clock);
  return Shell::create(std::move(options), "/nonexistent/logs", std::move(deps)).value();
}

}  // namespace korvale::app::test
