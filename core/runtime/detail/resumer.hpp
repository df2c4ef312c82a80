#pragma once
#include <cstdint>

// Not for use outside core/runtime.
namespace korvale::runtime::detail {

// Why a parked wait ended.
enum class Signal : std::uint8_t { permit, stop, timer, changed, closed, answered };

// A waiter that is resumed at most once; the first resume wins and later ones return false.
// Any thread.
template <class T>
class Resumer {
 public:
  virtual ~Resumer() = default;
  virtual bool resume(T value) = 0;
};

}  // namespace korvale::runtime::detail
