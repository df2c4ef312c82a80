/*
 * Runs a thread body under a name, turns an escaped exception into a stored message, and ends or
 * abandons the thread through its handle. The handle and the running thread share one State, so a
 * detached thread can still record its outcome after the handle is gone. The finished flag
 * publishes that outcome to other threads.
 */
#include "core/util/thread.hpp"

#include <pthread.h>

#include <exception>

#include "core/log/log.hpp"
#include "core/util/panic.hpp"
#include "core/util/signal_stack.hpp"

namespace korvale::util {

// Cuts by bytes, so a multi-byte character at the limit may be split.
std::string_view os_thread_name(std::string_view full_name) {
  return full_name.substr(0, kOsThreadNameBytes);
}

void set_current_thread_name(std::string_view full_name) {
  // The copy supplies the terminating null that c_str() needs and a cut view lacks.
  const std::string name(os_thread_name(full_name));
  ::pthread_setname_np(::pthread_self(), name.c_str());
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // Stopping through our own join() first matters when a thread overwrites its own handle:
    // join() then detaches, leaving the jthread assignment nothing to join.
    if (joinable()) {
      request_stop();
      join();
    }
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (joinable()) {
    request_stop();
    join();
  }
}

const std::string& NamedThread::name() const {
  static const std::string unnamed;
  return state_ ? state_->name : unnamed;
}

bool NamedThread::finished() const {
  return !state_ || state_->finished.load(std::memory_order_acquire);
}

std::optional<std::string> NamedThread::panic() const {
  // The acquire load pairs with the release store in run(), so panic is read only after its last
  // write.
  if (!state_ || !state_->finished.load(std::memory_order_acquire)) return std::nullopt;
  return state_->panic;
}

void NamedThread::join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void NamedThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

void NamedThread::run(State& state, const std::function<void()>& body) {
  set_current_thread_name(state.name);
  std::optional<SignalStack> signal_stack;
  if (thread_signal_stacks()) signal_stack.emplace();
  try {
    body();
  } catch (const std::exception& e) {
    state.panic = e.what();
    report_panic(state.name, *state.panic);
  } catch (...) {
    state.panic = "unknown exception";
    report_panic(state.name, *state.panic);
  }
  if (state.panic) log::error("thread", "thread {} panicked: {}", state.name, *state.panic);
  // Stored last, so whoever sees true also sees the panic message.
  state.finished.store(true, std::memory_order_release);
}

bool join_timeout(NamedThread thread, std::chrono::steady_clock::duration timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  while (!thread.finished() && clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked again after the loop, to catch a body that ended during the last sleep or with a timeout
  // of zero.
  if (thread.finished()) {
    thread.join();
    return true;
  }
  thread.detach();
  return false;
}

}  // namespace korvale::util
