/*
 * An inhibit backend whose outcome the test chooses and whose calls it can count and wait for. One
 * mutex guards the whole state, and one condition variable announces its changes: to a hung
 * acquire() when the mode changes, and to the wait functions when holds, counters or the hanging
 * flag change.
 */
#include "testing/inhibit/fake_inhibit_backend.hpp"

#include <pthread.h>

#include "core/util/lock.hpp"

namespace korvale::testkit {
namespace {

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

// Letting go comes first, or the wait would not end. It keeps the mutex and the condition variable
// alive until the hung call has left its wait.
FakeInhibitBackend::~FakeInhibitBackend() {
  let_go();
  auto guard = util::lock(mutex_);
  changed_.wait(guard, [&] { return !hanging_; });
}

std::expected<inhibit::InhibitHandle, std::string> FakeInhibitBackend::acquire() {
  const std::string caller = thread_name();
  auto guard = util::lock(mutex_);
  // Recorded before a possible hang, so callers() shows the stuck call while acquires() does not
  // count it yet.
  callers_.push_back(caller);
  if (mode_ == Mode::Hang) {
    hanging_ = true;
    changed_.notify_all();
    changed_.wait(guard, [&] { return mode_ != Mode::Hang; });
    hanging_ = false;
  }
  ++acquires_;
  changed_.notify_all();
  // The mode is read again after a hang: set_mode(Fail) makes the waiting call fail, let_go()
  // makes it grant.
  if (mode_ == Mode::Fail) return std::unexpected(std::string(kFailure));
  const auto id = next_id_++;
  open_.insert(id);
  return inhibit::InhibitHandle{id};
}

void FakeInhibitBackend::release(inhibit::InhibitHandle handle) {
  const std::string caller = thread_name();
  std::function<void()> hook;
  {
    auto guard = util::lock(mutex_);
    callers_.push_back(caller);
    open_.erase(handle.id);
    ++releases_;
    // Copied under the lock and run without it, so the hook may call this object without a
    // deadlock. By then the hold is already gone from open_.
    hook = on_release_;
  }
  if (hook) hook();
  changed_.notify_all();
}

void FakeInhibitBackend::on_release(std::function<void()> hook) {
  auto guard = util::lock(mutex_);
  on_release_ = std::move(hook);
}

void FakeInhibitBackend::set_mode(Mode mode) {
  {
    auto guard = util::lock(mutex_);
    mode_ = mode;
  }
  changed_.notify_all();
}

void FakeInhibitBackend::let_go() {
  {
    auto guard = util::lock(mutex_);
    // Only Hang changes; a backend set to fail keeps failing.
    if (mode_ == Mode::Hang) mode_ = Mode::Grant;
  }
  changed_.notify_all();
}

bool FakeInhibitBackend::wait_hanging(std::chrono::milliseconds limit) {
  auto guard = util::lock(mutex_);
  return changed_.wait_for(guard, limit, [&] { return hanging_; });
}

bool FakeInhibitBackend::wait_open(std::size_t n, std::chrono::milliseconds limit) {
  auto guard = util::lock(mutex_);
  // Needs exactly n open holds, while wait_acquired() accepts n or more calls, failed ones
  // included. Both return false when the limit passes.
  return changed_.wait_for(guard, limit, [&] { return open_.size() == n; });
}

bool FakeInhibitBackend::wait_acquired(std::size_t n, std::chrono::milliseconds limit) {
  auto guard = util::lock(mutex_);
  return changed_.wait_for(guard, limit, [&] { return acquires_ >= n; });
}

std::size_t FakeInhibitBackend::acquires() const {
  auto guard = util::lock(mutex_);
  return acquires_;
}

std::size_t FakeInhibitBackend::releases() const {
  auto guard = util::lock(mutex_);
  return releases_;
}

std::size_t FakeInhibitBackend::open_holds() const {
  auto guard = util::lock(mutex_);
  return open_.size();
}

std::vector<std::string> FakeInhibitBackend::callers() const {
  auto guard = util::lock(mutex_);
  return callers_;
}

}  // namespace korvale::testkit
