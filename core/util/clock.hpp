#pragma once
#include <chrono>
#include <memory>

namespace korvale::util {

// The time of code with timing: steady() for every interval and deadline, wall() for time stamps
// only. Code that times takes one, so that tests move time by hand instead of sleeping.
// Any thread; reads never block or allocate (the capture side reads it once per buffer).
class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual SteadyTime steady() = 0;
  virtual WallTime wall() = 0;
  // Returns once steady() has reached `deadline`.
  virtual void sleep_until(SteadyTime deadline) = 0;
};

using ClockPtr = std::shared_ptr<Clock>;

// The system's clocks: one instance shared by every user.
ClockPtr system_clock();

}  // namespace korvale::util
