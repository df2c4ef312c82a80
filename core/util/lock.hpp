#pragma once
#include <mutex>

#include "core/util/mutex.hpp"

namespace korvale::util {

// Takes a mutex for the caller's scope. Our mutexes are never poisoned: a holder that left by an
// exception released the lock on its way out, so the next caller gets it with the data as that
// holder left it.
//
// A plain std::mutex gives a std::unique_lock, which a std::condition_variable waits on.
[[nodiscard]] inline std::unique_lock<std::mutex> lock(std::mutex& mutex) {
  return std::unique_lock<std::mutex>(mutex);
}
// An annotated mutex (util::Mutex, runtime::OrderedMutex) gives a holder that the clang build
// follows, so the members guarded by it may be touched in the scope.
template <class Mutex>
[[nodiscard]] UniqueLock<Mutex> lock(Mutex& mutex) ACQUIRE(mutex) NO_THREAD_SAFETY_ANALYSIS {
  return UniqueLock<Mutex>(mutex);
}

}  // namespace korvale::util
