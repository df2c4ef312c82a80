// The processing thread's cost per second of audio with 0, 1, 2 and 4 output groups (128 kbps
// each), beside LAME alone, so that what the engine adds per group shows. Each iteration is one
// second of a 48 kHz stereo programme fed through a scripted input in 10 ms passes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/audio/processor.hpp"
#include "core/dsp/test_signals.hpp"
#include "core/encoder/lame.hpp"
#include "core/log/log.hpp"
#include "testing/audio/engine_test_support.hpp"
#include "testing/manual_clock.hpp"

namespace {

using namespace korvale;
using namespace std::chrono_literals;

constexpr unsigned kInputRate = 48000;
constexpr unsigned kEngineRate = 44100;
constexpr unsigned kBitrate = 128;

// One second of music-like programme: pink noise under a tone. It stays below the limiter's
// ceiling and the leveller is off, so the engine hands LAME the same audio as LAME alone gets.
std::vector<float> programme(unsigned rate) {
  auto p = dsp::test::pink_noise(rate, 0.3, 1.0);
  const auto tone = dsp::test::sine(rate, 220.0, 0.15, 1.0);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] += tone[i];
  return p;
}

void lame_alone(benchmark::State& state) {
  const auto signal = programme(kEngineRate);
  auto enc = *encoder::Mp3Encoder::create(kBitrate, kEngineRate);
  std::vector<encoder::Mp3Frame> frames;
  const std::size_t piece = 2 * kEngineRate / 100;
  for (auto _ : state) {
    for (std::size_t at = 0; at < signal.size(); at += piece) {
      frames.clear();
      enc.encode(std::span(signal).subspan(at, piece), frames);
    }
    benchmark::DoNotOptimize(frames.data());
  }
}

void engine(benchmark::State& state) {
  const auto signal = programme(kInputRate);
  auto clock = std::make_shared<testkit::ManualClock>();
  audio::test::ScriptedInputs inputs(clock);
  inputs.add("bench", {.rate = kInputRate});
  auto [levels, _levels] = api::make_levels_channel();
  auto shared = std::make_shared<audio::EngineShared>(std::make_shared<api::Signals>(), "bench");
  audio::EngineSettings settings;
  settings.input = "bench";
  settings.sample_rate = kEngineRate;
  audio::Processor processor(settings, inputs.opener(), shared, std::move(levels), clock);
  auto [commands, receiver] = audio::make_command_channel();

  std::vector<audio::test::FeedProbe> probes(static_cast<std::size_t>(state.range(0)));
  audio::SetOutputs outputs;
  for (auto& probe : probes) {
    outputs.groups.push_back(
        audio::OutputGroup{*encoder::Mp3Encoder::create(kBitrate, kEngineRate), {probe.feed()}});
  }
  commands.send(std::move(outputs));
  processor.step(receiver, 0ns);  // opens the input, installs the groups

  const std::size_t piece = 2 * kInputRate / 100;
  auto& source = inputs.source("bench");
  for (auto _ : state) {
    for (std::size_t at = 0; at < signal.size(); at += piece) {
      source.producer.push(std::span(signal).subspan(at, piece));
      source.health->touch();
      clock->advance(10ms);
      processor.step(receiver, 0ns);
    }
    state.PauseTiming();
    for (auto& probe : probes) probe.drain();
    state.ResumeTiming();
  }
}

BENCHMARK(lame_alone)->Name("lame_alone/128kbps")->Unit(benchmark::kMillisecond);
BENCHMARK(engine)
    ->Name("engine/groups")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond);

// Prints the usual table, then what each group costs beyond LAME.
class Summary : public benchmark::ConsoleReporter {
 public:
  // With --benchmark_repetitions the runs are named ".../repeats:N" and followed by aggregates:
  // the median stands for the benchmark, else the mean of its runs.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string& args = run.run_name.args;
      const std::string name = run.run_name.function_name + (args.empty() ? "" : "/" + args);
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") median_[name] = run.GetAdjustedCPUTime();
      } else {
        auto& [sum, count] = runs_[name];
        sum += run.GetAdjustedCPUTime();
        ++count;
      }
    }
  }

  void print() const {
    const auto at = [&](const std::string& name) {
      if (const auto it = median_.find(name); it != median_.end()) return it->second;
      const auto it = runs_.find(name);
      return it == runs_.end() ? NAN : it->second.first / it->second.second;
    };
    const double lame = at("lame_alone/128kbps");
    const double chain = at("engine/groups/0");
    fmt::print(
        "\nCPU time per second of audio: LAME alone {:.2f} ms, chain without groups {:.2f} ms\n",
        lame, chain);
    for (int groups : {1, 2, 4}) {
      const double total = at(fmt::format("engine/groups/{}", groups));
      const double per_group = (total - chain) / groups;
      const double over = 100.0 * (per_group / lame - 1.0);
      fmt::print("{} group(s): {:.2f} ms; per group {:.2f} ms, {:+.1f} % beside LAME alone ({})\n",
                 groups, total, per_group, over, over < 10.0 ? "target met" : "target MISSED");
    }
  }

 private:
  std::map<std::string, double> median_;
  std::map<std::string, std::pair<double, int>> runs_;  // sum of CPU times, runs
};

}  // namespace

int main(int argc, char** argv) {
  log::set_target_level("audio", log::Level::warn);
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  summary.print();
  benchmark::Shutdown();
  return 0;
}
