#pragma once
#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/runtime/detail/held_locks.hpp"
#include "core/util/thread_annotations.hpp"

namespace korvale::runtime {

// A family of lock levels: an enum with two functions declared beside it (found by ADL):
//   std::string_view lock_level_name(Level);
//   bool may_lock_under(Level wanted, Level held);  // may `wanted` be taken while holding `held`
// A strict order is `held < wanted`; a level that is taken alone or only under X answers true
// for held == X alone, and a level under which nothing may be taken answers false as `held`.
template <class Level>
concept LockFamily = std::is_enum_v<Level> && requires(Level level) {
  { lock_level_name(level) } -> std::convertible_to<std::string_view>;
  { may_lock_under(level, level) } -> std::same_as<bool>;
};

struct LockOrderViolation {
  std::string wanted;
  std::string held;

  // "lock order violated: `wanted` taken while holding `held`"
  std::string message() const;
};

// What a violation does. By default the message goes to the log and to stderr and the process
// aborts; tests install a hook that throws (the lock is then not taken) or records (the lock
// goes ahead). Returns the previous hook; null restores the default.
using LockOrderHook = void (*)(const LockOrderViolation&);
LockOrderHook set_lock_order_hook(LockOrderHook hook);

namespace detail {
void report(const LockOrderViolation& violation);
}  // namespace detail

// A std::mutex with a level in its family's order. Unless NDEBUG is defined (so in debug, test
// and sanitizer builds) every lock() checks, for the calling thread, that each lock of the family
// it holds allows this one, so an order that could deadlock fails deterministically instead.
// try_lock() cannot deadlock and is not checked, only counted as held. Works with
// util::LockGuard and util::lock() (which the clang build's analysis follows), std::lock_guard
// and std::unique_lock; any thread.
template <LockFamily Level>
class CAPABILITY("mutex") OrderedMutex {
 public:
  explicit OrderedMutex(Level level) : level_(level) {}
  OrderedMutex(const OrderedMutex&) = delete;
  OrderedMutex& operator=(const OrderedMutex&) = delete;

  void lock() ACQUIRE() {
    check();
    mutex_.lock();
    note();
  }
  bool try_lock() TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    note();
    return true;
  }
  void unlock() RELEASE() {
    forget();
    mutex_.unlock();
  }

  Level level() const { return level_; }

 private:
#ifdef NDEBUG
  void check() const {}
  void note() const {}
  void forget() const {}
#else
  void check() const {
    const auto& held = detail::held_locks<Level>;
    for (std::size_t i = 0; i < held.count; ++i) {
      const auto& lock = held.items[i];
      if (lock.mutex == this || !may_lock_under(level_, lock.level)) {
        detail::report(LockOrderViolation{std::string(lock_level_name(level_)),
                                          std::string(lock_level_name(lock.level))});
      }
    }
  }
  void note() const {
    auto& held = detail::held_locks<Level>;
    if (held.count < held.items.size()) held.items[held.count++] = {this, level_};
  }
  void forget() const {
    auto& held = detail::held_locks<Level>;
    for (std::size_t i = held.count; i-- > 0;) {
      if (held.items[i].mutex != this) continue;
      std::copy(held.items.begin() + i + 1, held.items.begin() + held.count,
                held.items.begin() + i);
      --held.count;
      return;
    }
  }
#endif

  std::mutex mutex_;
  const Level level_;
};

}  // namespace korvale::runtime
