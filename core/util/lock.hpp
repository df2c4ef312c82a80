#pragma once
#include <mutex>

namespace korvale::util {

// Takes a mutex for the caller's scope. Our mutexes are never poisoned: a holder that left by an
// exception released the lock on its way out, so the next caller gets it with the data as that
// holder left it.
template <class Mutex>
[[nodiscard]] std::unique_lock<Mutex> lock(Mutex& mutex) {
  return std::unique_lock<Mutex>(mutex);
}

}  // namespace korvale::util
