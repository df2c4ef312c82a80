#pragma once
#include <mutex>

#include "core/util/thread_annotations.hpp"

namespace korvale::util {

// A std::mutex that the clang build checks: the members GUARDED_BY it are touched only while it
// is held. Take it with LockGuard, UniqueLock or util::lock(); never with std::lock_guard, which
// the analysis cannot see. Any thread.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds a lock (any type with lock() and unlock()) for its scope.
template <class M>
class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~LockGuard() RELEASE() { mutex_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  M& mutex_;
};

// Holds a lock for its scope and may let it go and take it again meanwhile; a
// std::condition_variable_any waits on it.
template <class M>
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~UniqueLock() RELEASE() {
    if (owns_) mutex_.unlock();
  }
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    owns_ = true;
  }
  void unlock() RELEASE() {
    owns_ = false;
    mutex_.unlock();
  }
  bool owns_lock() const { return owns_; }

 private:
  M& mutex_;
  bool owns_ = true;
};

}  // namespace korvale::util
