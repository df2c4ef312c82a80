// What the snapshot publisher and a state save cost on a large setup: 8 streams on 2 targets
// (16 senders), 20 server profiles, 10 channels. A rebuild with its comparison and compact JSON
// is what a publisher turn does after a change; the state-lock hold is what every other engine
// section may wait for meanwhile; a fsync'd save adds to every decision that persists.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/snapshot.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/state/state_file.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace korvale;
using Clock = std::chrono::steady_clock;

constexpr int kStreams = 8;
constexpr int kTargets = 2;
constexpr int kProfiles = 20;
constexpr int kChannels = 10;

state::PersistedState large_saved_state() {
  state::PersistedState saved;
  saved.backend_url = "https://api.korvale.example";
  saved.device_id = "3f1c0d7e-4b8a-4f7e-9d55-2b8f0c6a1e42";
  saved.radio = api::RadioRef{"ona", "Ona FM"};
  saved.mode = api::Mode::Korvale;
  saved.role_state.role = api::Role::OnAir;
  saved.role_state.desired_rev = 41;
  saved.role_state.applied_rev = 41;
  saved.gain_db = -1.5f;
  saved.input_device = "alsa_input.usb-Focusrite_Scarlett_2i2-00.analog-stereo";
  saved.manual_title = "Morning programme with the news at the top of every hour";
  saved.loudness = {.enabled = true, .target_lufs = -16.0f, .max_gain_db = 12.0f};
  backend::DeviceConfig config;
  config.config_version = "2026-12-01T08:00:00Z-17";
  config.radio = *saved.radio;
  for (int i = 0; i < kStreams; ++i) {
    config.streams.push_back({i + 1, fmt::format("Stream {} kbps", 32 * (i + 1)),
                              fmt::format("/ona-{}", i + 1), 32u * (i + 1), "mp3", true});
  }
  for (int i = 0; i < kTargets; ++i) {
    config.targets.push_back({fmt::format("Relay {}", i + 1),
                              fmt::format("relay-{}.stream.example", i + 1), 8443, true});
  }
  for (int i = 0; i < kChannels; ++i) {
    config.channels.push_back({fmt::format("channel-{}", i), fmt::format("Channel number {}", i)});
  }
  config.channel = config.channels.front();
  saved.config = config;
  for (int i = 0; i < kProfiles; ++i) {
    api::ServerProfile p;
    p.id = fmt::format("9b2e4c1a-0000-4000-8000-{:012}", i);
    p.name = fmt::format("Own server {}", i);
    p.host = fmt::format("icecast-{}.example.org", i);
    p.mount = fmt::format("/live-{}", i);
    p.station_name = "Ona FM";
    p.description = "Community radio from the valley";
    p.genre = "Various";
    p.url = "https://ona.example";
    p.enabled = i % 2 == 0;
    saved.profiles.push_back(std::move(p));
  }
  return saved;
}

// A cloud engine on air over fakes, with one sender per stream and target, most connected.
testkit::TestCore large_engine() {
  engine::State state;
  state.persisted = large_saved_state();
  state.token = "device-token";
  state.source_password = "source-password";
  state.backend = api::BackendStatus::at_start("https://api.korvale.example");
  state.backend.reachable = true;
  state.backend.last_ok = "2026-12-16T08:00:00Z";
  state.title.current = state.persisted.manual_title;
  state.title.source = api::TitleSource::Manual;
  state.programme = "Morning programme";
  auto t = testkit::make_test_core(std::move(state));
  for (int i = 0; i < kStreams * kTargets; ++i) {
    auto spec = testkit::sink_spec(fmt::format("stream-{}@relay-{}", i / kTargets, i % kTargets));
    auto sink = t.sinks->spawn(std::move(spec), t.signals);
    t.core->sinks().with_senders(
        [&](std::vector<engine::SinkPtr>& sinks) { sinks.push_back(std::move(*sink)); });
    auto sender = t.sinks->senders().back();
    sender->set_state(i % 5 == 4 ? api::SinkState::Unreachable : api::SinkState::Connected);
    sender->add_bytes(1'000'000u * (i + 1));
  }
  return t;
}

double percentile_us(std::vector<double> samples, double q) {
  if (samples.empty()) return 0.0;
  std::ranges::sort(samples);
  const auto at = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1));
  return samples[at];
}

void report_percentiles(benchmark::State& state, const std::vector<double>& samples_us) {
  state.counters["p50_us"] = percentile_us(samples_us, 0.50);
  state.counters["p99_us"] = percentile_us(samples_us, 0.99);
  state.counters["max_us"] = percentile_us(samples_us, 1.0);
}

void build_snapshot(benchmark::State& state) {
  auto t = large_engine();
  for (auto _ : state) benchmark::DoNotOptimize(build_snapshot(*t.core, false));
}
BENCHMARK(build_snapshot)->Unit(benchmark::kMicrosecond);

// One publisher turn after a change: rebuild, compare with the held snapshot, compact JSON.
void rebuild_compare_json(benchmark::State& state) {
  auto t = large_engine();
  const auto held = build_snapshot(*t.core, false);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto snap = build_snapshot(*t.core, false);
    benchmark::DoNotOptimize(snap == held);
    const std::string text = json::to_text(snap);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(rebuild_compare_json)->Unit(benchmark::kMicrosecond);

// How long build_snapshot keeps the state lock: the part of it that reads the state.
void state_lock_hold(benchmark::State& state) {
  auto t = large_engine();
  std::vector<double> samples;
  for (auto _ : state) {
    api::Snapshot snap;
    Clock::duration held{};
    t.core->with_state([&](const engine::State& s) {
      const auto from = Clock::now();
      fill_snapshot(*t.core, s, snap, false);
      held = Clock::now() - from;
    });
    const double seconds = std::chrono::duration<double>(held).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
    benchmark::DoNotOptimize(snap);
  }
  report_percentiles(state, samples);
}
BENCHMARK(state_lock_hold)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A state save as the engine makes it: the file's text, written and flushed to the disk.
void persist_fsync(benchmark::State& state) {
  const testkit::TempDir dir;
  const auto saved = large_saved_state();
  std::vector<double> samples;
  for (auto _ : state) {
    const auto from = Clock::now();
    auto bytes = saved.to_bytes();
    if (!bytes || !state::PersistedState::write(dir.path(), *bytes)) {
      state.SkipWithError("the state file could not be written");
      break;
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - from).count());
  }
  report_percentiles(state, samples);
}
BENCHMARK(persist_fsync)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  // The fake senders log each state change as a real sender does; the setup would drown the table.
  log::set_target_level("sink", log::Level::warn);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
