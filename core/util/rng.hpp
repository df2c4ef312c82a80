#pragma once
#include <cstdint>

namespace korvale::util {

// Small non-cryptographic generator (xorshift64*) for jitter and back-off; never for ids or
// secrets (see random.hpp). One owner; Rng() may be called from any thread.
class Rng {
 public:
  // Seeded from the wall clock, a process-wide counter and the process id, so that two
  // generators made in the same nanosecond still differ.
  Rng();
  // A fixed seed; 0 is replaced by 0xDEADBEEF because xorshift never leaves 0.
  explicit Rng(std::uint64_t seed);

  double next_fraction();  // in [0, 1)
  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

}  // namespace korvale::util
