#pragma once
#include <atomic>
#include <memory>
#include <utility>

namespace korvale::util {

// A value set once and read after from any thread: a reader never blocks and sees either no value
// or the final one, which stays in place (and at the same address) until the holder goes.
// set() and get() may be called from any number of threads at once.
template <class T>
class SetOnce {
 public:
  SetOnce() = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;
  ~SetOnce() { delete value_.load(std::memory_order_acquire); }

  // False (the value dropped) when a value is set already.
  bool set(T value) {
    auto fresh = std::make_unique<const T>(std::move(value));
    const T* none = nullptr;
    if (!value_.compare_exchange_strong(none, fresh.get(), std::memory_order_acq_rel)) {
      return false;
    }
    (void)fresh.release();
    return true;
  }

  // The value, or null while none is set.
  const T* get() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<const T*> value_{nullptr};
};

}  // namespace korvale::util
