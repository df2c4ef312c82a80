#pragma once
#include <array>
#include <cstddef>

// The per-thread record of the ordered mutexes held. Not for use outside core/runtime.
namespace korvale::runtime::detail {

template <class Level>
struct HeldLock {
  const void* mutex;
  Level level;
};
// The locks of one family that the calling thread holds, in the order taken. A fixed array, so
// that a thread still running at exit leaves nothing allocated behind; nesting deeper than its
// size is not checked past it.
template <class Level>
struct HeldLocks {
  std::array<HeldLock<Level>, 16> items{};
  std::size_t count = 0;
};
template <class Level>
inline thread_local HeldLocks<Level> held_locks;
}  // namespace korvale::runtime::detail
