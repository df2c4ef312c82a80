#pragma once

namespace korvale::bench {

// What a running engine's own threads cost while nothing changes: in standalone mode with two
// profiles on the test tone, off air or on air (real LAME encoders, fake senders that stay
// connected). The threads that encode ("audio-processing") and produce the input ("tone-input")
// are shown but not counted; the engine's own (its runtime's workers and blocking threads, the
// inhibitor's and joiners' threads) are. From /proc/self/task.
struct IdleUse {
  double percent = 0.0;  // of a core
  double wakeups = 0.0;  // per second
};
inline constexpr double kIdleTargetPercent = 0.1;
inline constexpr double kIdleTargetWakeups = 5.0;

// Starts the engine, lets it settle, measures `seconds` and prints each busy thread.
IdleUse measure_idle_engine(double seconds, bool on_air);

}  // namespace korvale::bench
