/*
 * Forwards to the standard library's clocks through one stateless object.
 */
#include "core/util/clock.hpp"

#include <thread>

namespace korvale::util {
namespace {

class SystemClock final : public Clock {
 public:
  SteadyTime steady() override { return std::chrono::steady_clock::now(); }
  WallTime wall() override { return std::chrono::system_clock::now(); }
  void sleep_until(SteadyTime deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

ClockPtr system_clock() {
  // Built on the first call; initialisation of a local static is thread-safe, so racing callers
  // share one instance.
  static const ClockPtr clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace korvale::util
