/*
 * A small xorshift generator, seeded from clock, process id and a running salt; its output is
 * predictable from the state.
 */
#include "core/util/rng.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>

namespace korvale::util {
namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
std::atomic<std::uint64_t> salt{kGolden};

std::uint64_t wall_nanos() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since < system_clock::duration::zero()) return 1;
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ull +
         static_cast<std::uint64_t>(nanos.count());
}

std::uint64_t fresh_seed() {
  // The atomic step gives concurrent callers different salts, even at the same clock reading.
  const std::uint64_t s = salt.fetch_add(kGolden, std::memory_order_relaxed);
  const auto pid = static_cast<std::uint64_t>(static_cast<std::uint32_t>(::getpid()));
  return wall_nanos() ^ s ^ (pid << 32);
}

}  // namespace

Rng::Rng() : Rng(fresh_seed()) {}

// Zero is the one state the shifts can never leave.
Rng::Rng(std::uint64_t seed) : state_(seed == 0 ? 0xDEADBEEFull : seed) {}

double Rng::next_fraction() {
  std::uint64_t x = state_;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  state_ = x;
  const std::uint64_t r = x * 0x2545F4914F6CDD1Dull;
  // Keeps the top 53 bits, which a double holds exactly; the largest result is 1 - 2^-53, so 1.0
  // is never reached.
  return static_cast<double>(r >> 11) * 0x1.0p-53;
}

}  // namespace korvale::util
