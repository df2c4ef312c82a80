/*
 * Gives the calling thread a separately mapped signal stack and later puts back the one it had.
 * The constructor records the earlier stack before installing its own, and the destructor uses
 * that record. A process-wide switch, independent of the objects, tells thread start-up code
 * whether to create one.
 */
#include "core/util/signal_stack.hpp"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>

namespace korvale::util {
namespace {

std::atomic<bool> named_thread_stacks{false};

// A guard page below the stack, so that a handler overflowing it faults instead of writing
// into whatever lies beneath.
constexpr std::size_t kGuard = 4096;

}  // namespace

SignalStack::SignalStack() {
  void* region = ::mmap(nullptr, kBytes + kGuard, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (region == MAP_FAILED) return;
  ::mprotect(region, kGuard, PROT_NONE);
  stack_t previous{};
  if (::sigaltstack(nullptr, &previous) == 0 && !(previous.ss_flags & SS_DISABLE)) {
    had_previous_ = true;
    previous_sp_ = previous.ss_sp;
    previous_size_ = previous.ss_size;
    // SS_ONSTACK reports that the stack is in use at the moment; it is not a setting to hand back
    // when restoring.
    previous_flags_ = previous.ss_flags & ~SS_ONSTACK;
  }
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(region) + kGuard;
  stack.ss_size = kBytes;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(region, kBytes + kGuard);
    return;
  }
  // Set only after installation succeeded, so after any earlier failure active() is false and the
  // destructor has nothing to undo.
  memory_ = region;
}

// The kernel is pointed away from the region before it is unmapped.
SignalStack::~SignalStack() {
  if (!memory_) return;
  stack_t stack{};
  if (had_previous_) {
    stack.ss_sp = previous_sp_;
    stack.ss_size = previous_size_;
    stack.ss_flags = previous_flags_;
  } else {
    stack.ss_flags = SS_DISABLE;
  }
  ::sigaltstack(&stack, nullptr);
  ::munmap(memory_, kBytes + kGuard);
}

void set_thread_signal_stacks(bool on) { named_thread_stacks.store(on); }
bool thread_signal_stacks() { return named_thread_stacks.load(); }

}  // namespace korvale::util
