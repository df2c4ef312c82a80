#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace korvale::testkit {

// Shows whether log lines are emitted under a lock. For every line, the receiver runs `probe`
// (typically a getter that takes the lock in question) on another thread and waits for it up to
// the deadline: a probe that needs a lock the logging thread still holds cannot finish, and
// the line counts as blocked. Never hangs: the receiver stops waiting, the logging thread
// releases the lock, and the probe finishes late. Any thread.
class LogLockProbe {
 public:
  explicit LogLockProbe(std::function<std::string()> probe,
                        std::chrono::milliseconds deadline = std::chrono::seconds(5));
  ~LogLockProbe();  // stops probing and waits for late probes
  LogLockProbe(const LogLockProbe&) = delete;
  LogLockProbe& operator=(const LogLockProbe&) = delete;

  std::size_t lines() const;    // log lines seen
  std::size_t blocked() const;  // lines whose probe did not finish in time
  // What the probes that finished in time returned, in the order of the lines.
  std::vector<std::string> results() const;

 private:
  void on_line();

  std::function<std::string()> probe_;
  std::chrono::milliseconds deadline_;
  mutable std::mutex mutex_;
  std::size_t lines_ = 0;
  std::size_t blocked_ = 0;
  std::vector<std::string> results_;
  std::vector<std::future<std::string>> late_;
  int id_;
};

}  // namespace korvale::testkit
