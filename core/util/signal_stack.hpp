#pragma once
#include <cstddef>

namespace korvale::util {

// An alternate signal stack for the calling thread, so that a fatal-signal handler installed
// with SA_ONSTACK still runs after the thread's own stack has overflowed. The thread's previous
// alternate stack comes back when it is destroyed; created and destroyed on the same thread.
class SignalStack {
 public:
  static constexpr std::size_t kBytes = 64 * 1024;

  SignalStack();
  ~SignalStack();
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

  bool active() const { return memory_ != nullptr; }

 private:
  void* memory_ = nullptr;
  bool had_previous_ = false;
  void* previous_sp_ = nullptr;
  std::size_t previous_size_ = 0;
  int previous_flags_ = 0;
};

// While on, every NamedThread body runs with a SignalStack of its own. Off at start; any thread.
void set_thread_signal_stacks(bool on);
bool thread_signal_stacks();

}  // namespace korvale::util
