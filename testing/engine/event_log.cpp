/*
 * Collects events from any number of threads into one list under a mutex. record() appends and
 * wakes the threads in wait_for, which search the whole list, so an event recorded before the wait
 * began counts too.
 */
#include "testing/engine/event_log.hpp"

#include <algorithm>

#include "core/util/lock.hpp"

namespace korvale::testkit {

void EventLog::set_probe(Probe probe) {
  auto guard = util::lock(mutex_);
  probe_ = std::move(probe);
}

void EventLog::record(std::string what) {
  Probe probe;
  {
    auto guard = util::lock(mutex_);
    probe = probe_;
  }
  // Called on a copy and unlocked, so the probe may read this log without a deadlock. Threads
  // recording at once are listed in the order their probes finish.
  std::string seen = probe ? probe() : std::string();
  {
    auto guard = util::lock(mutex_);
    events_.push_back({std::move(what), std::move(seen)});
  }
  recorded_.notify_all();
}

std::vector<EventLog::Event> EventLog::events() const {
  auto guard = util::lock(mutex_);
  return events_;
}

std::vector<std::string> EventLog::names() const {
  auto guard = util::lock(mutex_);
  std::vector<std::string> names;
  for (const auto& e : events_) names.push_back(e.what);
  return names;
}

bool EventLog::wait_for(std::string_view what, std::chrono::milliseconds limit) const {
  auto guard = util::lock(mutex_);
  return recorded_.wait_for(guard, limit, [&] {
    return std::ranges::any_of(events_, [&](const Event& e) { return e.what == what; });
  });
}

}  // namespace korvale::testkit
