/*
 * Starts an engine core from a saved state in a temporary directory, with fake senders, and
 * samples this process's threads at both ends of a sleep. The difference is printed per thread,
 * and the threads picked by name are summed into the returned figures. The state must be on disk
 * before the core starts, since the engine resumes on or off air from it.
 */
#include "bench/idle_engine.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc_stats.hpp"
#include "core/audio/inputs.hpp"
#include "core/audio/tone.hpp"
#include "core/engine/kernel/audio_start.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/state/state_file.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = 3s;

// Threads of the engine itself; "korvale-core" names the runtime's workers and blocking threads.
bool engine_thread(const std::string& name) {
  // The first test is a prefix match, so a worker name with a suffix counts too; the other two
  // names must match exactly.
  return name.starts_with(engine::kWorkerName) || name == "sleep-inhibit" || name == "sink-join";
}

state::PersistedState standalone(bool on_air) {
  state::PersistedState s;
  s.mode = api::Mode::Standalone;
  s.input_device = std::string(audio::kToneId);
  for (const auto& [id, bitrate] : {std::pair{"low", 64u}, std::pair{"high", 128u}}) {
    api::ServerProfile p;
    p.id = id;
    p.name = id;
    p.host = "127.0.0.1";
    p.port = 9;
    p.mount = fmt::format("/{}", id);
    p.bitrate = bitrate;
    s.profiles.push_back(p);
  }
  s.standalone.on_air = on_air;
  return s;
}

}  // namespace

IdleUse measure_idle_engine(double seconds, bool on_air) {
  const testkit::TempDir dir;
  const auto saved = standalone(on_air);
  const auto bytes = saved.to_bytes();
  if (!bytes || !state::PersistedState::write(dir.path(), *bytes)) {
    throw std::runtime_error("cannot write the saved state");
  }
  auto fakes = testkit::make_engine_fakes();
  fakes.sinks->start_in(api::SinkState::Connected);
  auto deps = fakes.deps();
  // The tone needs no device layer.
  deps.start_audio = [](engine::AudioStart start) {
    return engine::start_system_audio(std::make_shared<const audio::Inputs>(nullptr),
                                      std::move(start));
  };
  deps.encoder_factory = nullptr;  // LAME
  auto options = testkit::engine_options(dir.path());
  options.dev_inputs = true;
  auto core = engine::Core::start(options, false, std::move(deps));
  if (!core) throw std::runtime_error(api::to_string(core.error()));
  // A mismatch would mean that the other case is being measured, so the run is given up.
  if ((*core)->busy() != on_air) throw std::runtime_error("the engine did not resume as saved");

  // The fake senders' queues are emptied as a connection would, so that none fills up and
  // makes its sender reconnect.
  std::jthread drain([&](std::stop_token stop) {
    // The flag is checked once per round, so the join can take about 100 ms; it comes after the
    // second sample and does not enter the figures. As the thread is declared after fakes, an
    // exception stops and joins it before fakes is destroyed.
    while (!stop.stop_requested()) {
      for (const auto& s : fakes.sinks->senders()) (void)s->take_frames();
      std::this_thread::sleep_for(100ms);
    }
  });

  std::this_thread::sleep_for(kWarmUp);
  const auto before = bench::sample_process(::getpid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = bench::sample_process(::getpid());
  // The rates are divided by the real time, since sleep_for may last longer than asked.
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  drain.request_stop();
  drain.join();
  std::size_t connected = 0;
  const auto senders = fakes.sinks->senders();
  for (const auto& s : senders) {
    if (s->status(false).state == api::SinkState::Connected) ++connected;
  }
  (*core)->shutdown();

  const auto use = bench::difference(before, after, elapsed);
  std::vector<bench::ThreadUse> threads;
  for (const auto& [tid, t] : use.threads) threads.push_back(t);
  std::ranges::sort(threads, [](const auto& a, const auto& b) { return a.cpu_s > b.cpu_s; });
  IdleUse own;
  for (const auto& t : threads) {
    const bool counted = engine_thread(t.name);
    if (counted) {
      // CPU seconds over elapsed seconds: 0.03 s in 60 s make 0.05 % of a core.
      own.percent += 100.0 * t.cpu_s / elapsed;
      own.wakeups += t.wakeups_per_s;
    }
    // Leaves out only the printed line of a nearly idle thread; its share is already in the sums.
    if (t.cpu_s <= 0.0 && t.wakeups_per_s < 0.5) continue;
    fmt::print("   {:16} {:8.3f} % of a core {:8.1f} wake-ups/s{}\n", t.name,
               100.0 * t.cpu_s / elapsed, t.wakeups_per_s, counted ? "" : "   (not counted)");
  }
  if (on_air) fmt::print("   {} of {} senders connected at the end\n", connected, senders.size());
  return own;
}

}  // namespace korvale::bench
