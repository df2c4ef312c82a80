// What a running engine costs while nothing changes (bench/idle_engine.hpp), first off air, then
// on air.
//   engine_idle_bench [SECONDS]   measures SECONDS (default 60, or KORVALE_BENCH_SECONDS)
#include <fmt/format.h>

#include <exception>

#include "bench/idle_engine.hpp"
#include "bench/proc_stats.hpp"
#include "core/log/log.hpp"

using namespace korvale;

// Measures an idle engine twice in one process, off air and then on air, and compares each result
// with the two limits of bench/idle_engine.hpp. One argument or environment value sets the length
// of both runs. An exception from either run ends the program with exit code 1, while a missed
// target is only printed.
int main(int argc, char** argv) {
  log::set_target_level("audio", log::Level::warn);
  log::set_target_level("core", log::Level::warn);
  log::set_target_level("inhibit", log::Level::warn);
  log::set_target_level("sink", log::Level::error);
  const double seconds = bench::seconds_asked(argc, argv);
  fmt::print("engine idle bench: standalone mode, nothing changing, {:.0f} s each\n", seconds);
  try {
    bool met = true;
    for (const bool on_air : {false, true}) {
      fmt::print("-- {}\n", on_air ? "on air" : "off air");
      const bench::IdleUse use = bench::measure_idle_engine(seconds, on_air);
      // Both limits are inclusive and both must hold: 0.05 % with 5.0 wake-ups/s meets the target,
      // 0.05 % with 5.1 misses it.
      const bool ok =
          use.percent <= bench::kIdleTargetPercent && use.wakeups <= bench::kIdleTargetWakeups;
      met = met && ok;
      fmt::print(
          "== the engine's own threads {}: {:.3f} % of a core, {:.1f} wake-ups/s (target <= {} % "
          "and <= {} wake-ups/s: {})\n",
          on_air ? "on air" : "off air", use.percent, use.wakeups, bench::kIdleTargetPercent,
          bench::kIdleTargetWakeups, ok ? "target met" : "target MISSED");
    }
    fmt::print("== idle engine: {}\n", met ? "target met" : "target MISSED");
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "engine idle bench failed: {}\n", e.what());
    return 1;
  }
}
