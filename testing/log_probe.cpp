/*
 * Runs a probe on another thread for each log line and sorts the outcome by a deadline: an answer
 * in time is kept as a result, a late one is parked as a future until destruction.
 */
#include "testing/log_probe.hpp"

#include "core/log/log.hpp"

namespace korvale::testkit {

// id_ is declared last, so the receiver is registered when the other members already exist.
LogLockProbe::LogLockProbe(std::function<std::string()> probe, std::chrono::milliseconds deadline)
    : probe_(std::move(probe)),
      deadline_(deadline),
      id_(log::add_receiver([this](const log::Entry&) { on_line(); })) {}

LogLockProbe::~LogLockProbe() {
  log::remove_receiver(id_);
  std::vector<std::future<std::string>> late;
  {
    std::lock_guard guard(mutex_);
    late.swap(late_);
  }
  // Waits without mutex_, so a late probe that reads these counters can still finish.
  for (auto& f : late) f.wait();
}

void LogLockProbe::on_line() {
  auto answer = std::async(std::launch::async, probe_);
  const bool in_time = answer.wait_for(deadline_) == std::future_status::ready;
  std::lock_guard guard(mutex_);
  ++lines_;
  if (in_time) {
    results_.push_back(answer.get());
  } else {
    ++blocked_;
    late_.push_back(std::move(answer));  // its destructor would wait for the lock
  }
}

std::size_t LogLockProbe::lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

std::size_t LogLockProbe::blocked() const {
  std::lock_guard guard(mutex_);
  return blocked_;
}

std::vector<std::string> LogLockProbe::results() const {
  std::lock_guard guard(mutex_);
  return results_;
}

}  // namespace korvale::testkit
