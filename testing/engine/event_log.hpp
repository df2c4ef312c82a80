#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::testkit {

// The order in which the fakes of one test saw things happen. Each event also holds what the
// test's probe saw of the world at that moment (for example whether the lock file is still
// held), so that a test can check both the order and the state between the steps. Any thread.
class EventLog {
 public:
  struct Event {
    std::string what;
    std::string seen;  // the probe's answer; empty without a probe
    bool operator==(const Event&) const = default;
  };
  // Runs on the recording thread, outside the log's lock; it must not wait for that thread.
  using Probe = std::function<std::string()>;

  void set_probe(Probe probe);
  void record(std::string what);

  std::vector<Event> events() const;
  std::vector<std::string> names() const;
  // Blocks until an event `what` was recorded, at most `limit`; false when none was.
  bool wait_for(std::string_view what, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  Probe probe_;
  std::vector<Event> events_;
};

}  // namespace korvale::testkit
