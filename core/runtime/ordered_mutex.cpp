/*
 * Reports a broken lock order through one process-wide atomic hook, or ends the process when none
 * is set.
 */
#include "core/runtime/ordered_mutex.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/log/log.hpp"

namespace korvale::runtime {

namespace {
std::atomic<LockOrderHook> hook{nullptr};
}

std::string LockOrderViolation::message() const {
  return fmt::format("lock order violated: `{}` taken while holding `{}`", wanted, held);
}

LockOrderHook set_lock_order_hook(LockOrderHook next) { return hook.exchange(next); }

namespace detail {

void report(const LockOrderViolation& violation) {
  // Loaded once, so that a swap on another thread can't change the hook between the test and the
  // call.
  if (LockOrderHook h = hook.load()) {
    h(violation);
    return;
  }
  const std::string text = violation.message();
  log::error("runtime", "{}", text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

}  // namespace detail
}  // namespace korvale::runtime
