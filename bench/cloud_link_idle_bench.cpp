// What the dashboard link costs while it is linked and nothing happens: an engine in standby on
// fakes, its link on a linked data directory, the fake dashboard on the loopback answering each
// heartbeat with the default interval (60 s) and no commands. Shown: the link's worker thread
// ("cloud-link", which reads the engine's levels every tick) as % of a core and its wake-ups per
// second, its blocking calls (the heartbeats, on threads of the same name that come and go) as %
// of a core, and the engine's own threads beside them. The threads are sampled every second from
// /proc/self/task, their CPU time from the scheduler's count, so a blocking thread that ends
// meanwhile is counted up to its last second (it idles 10 s before it ends).
//   cloud_link_idle_bench [SECONDS]   measures SECONDS (default 60, or KORVALE_BENCH_SECONDS)
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/proc_stats.hpp"
#include "cloud/cloud_link.hpp"
#include "cloud/link_file.hpp"
#include "cloud/token_store.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/log/log.hpp"
#include "core/secrets/secret_store.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_dashboard/fake_dashboard.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace korvale;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = 3s;
constexpr std::string_view kLinkThread = "cloud-link";
constexpr std::string_view kToken = "tok-bench-0123456789";

bool engine_thread(const std::string& name) {
  return name.starts_with(engine::kWorkerName) || name == "sleep-inhibit" || name == "sink-join";
}

void store_link(const std::filesystem::path& dir) {
  cloud::LinkFile file;
  file.state = cloud::Persisted::linked;
  file.device_id = "dev-bench";
  file.linked_at = "2026-01-02T12:00:00Z";
  if (auto saved = cloud::StateFile(dir).save(file); !saved)
    throw std::runtime_error(saved.error());
  const auto store = cloud::TokenStore::open(dir, true, nullptr);
  if (auto set = store.set(std::string(kToken)); !set) throw std::runtime_error(set.error());
}

// A thread's time on a CPU in seconds, to the nanosecond (the scheduler's own count; the stat
// line's ticks are too coarse for a thread this quiet); 0 when it is gone.
double run_seconds(pid_t tid) {
  std::ifstream in(fmt::format("/proc/self/task/{}/schedstat", tid));
  unsigned long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1e9;
}

// Every thread's first and latest sample over the run.
struct Track {
  bench::ThreadSample first;
  bench::ThreadSample last;
};

// A thread first seen after the start of the run was born in it and counts from zero.
void add(std::map<pid_t, Track>& tracks, bench::ProcessSample sample, bool at_start) {
  for (auto& [tid, t] : sample.threads) {
    const double run = run_seconds(tid);
    if (run > 0) t.cpu_s = run;
    bench::ThreadSample born{.name = t.name};
    auto [it, fresh] = tracks.try_emplace(tid, Track{at_start ? t : born, t});
    if (!fresh) it->second.last = t;
  }
}

struct Figures {
  double worker_percent = 0;
  double worker_wakeups = 0;
  double blocking_percent = 0;
  int blocking_threads = 0;
  double engine_percent = 0;
  std::size_t heartbeats = 0;
};

Figures measure(double seconds) {
  ::setenv(std::string(secrets::SecretStore::kModeVar).c_str(), "file", 1);
  const testkit::TempDir dir;
  store_link(dir.path());
  auto dashboard = testkit::FakeDashboard::start();
  dashboard->accept_token(std::string(kToken));

  const auto fakes = testkit::make_engine_fakes();
  auto options = testkit::engine_options(dir.path());
  options.backend_url = dashboard->url();
  auto engine = engine::Dudezodazoz::start(options, fakes.deps());
  if (!engine) throw std::runtime_error(api::to_string(engine.error()));
  // The link reports in standalone mode only.
  if (!engine->set_mode(api::Mode::Standalone)) throw std::runtime_error("cannot set the mode");
  auto link = cloud::CloudLink::start(*engine, options);
  if (!link) throw std::runtime_error(link.error());
  if (!testkit::eventually([&] { return !dashboard->requests("heartbeat/").empty(); }, 30s)) {
    throw std::runtime_error("no heartbeat reached the dashboard");
  }
  std::this_thread::sleep_for(kWarmUp);

  // The run lasts SECONDS and then until a heartbeat has come and gone in it (the interval has
  // a jitter of 10 %), so that its figures hold one heartbeat's work.
  const std::size_t beats_before = dashboard->requests("heartbeat/").size();
  std::map<pid_t, Track> tracks;
  add(tracks, bench::sample_process(::getpid()), true);
  const auto t0 = Clock::now();
  auto until =
      t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto longest = until + 2min;
  bool beat_seen = false;
  while (Clock::now() < until) {
    std::this_thread::sleep_until(std::min(until, Clock::now() + 1s));
    add(tracks, bench::sample_process(::getpid()), false);
    if (!beat_seen && dashboard->requests("heartbeat/").size() > beats_before) {
      beat_seen = true;
      until = std::max(until, Clock::now() + kWarmUp);
    }
    if (!beat_seen && Clock::now() >= until) until = std::min(longest, Clock::now() + 1s);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  Figures f;
  f.heartbeats = dashboard->requests("heartbeat/").size() - beats_before;
  link->shutdown();
  engine->shutdown();

  // The worker is made with the link's runtime, before any of its blocking threads: the lowest
  // thread id of the name.
  pid_t worker = 0;
  for (const auto& [tid, t] : tracks) {
    if (t.last.name == kLinkThread && (worker == 0 || tid < worker)) worker = tid;
  }
  for (const auto& [tid, t] : tracks) {
    const double cpu = t.last.cpu_s - t.first.cpu_s;
    if (tid == worker) {
      f.worker_percent = 100.0 * cpu / elapsed;
      f.worker_wakeups = static_cast<double>(t.last.voluntary - t.first.voluntary) / elapsed;
    } else if (t.last.name == kLinkThread) {
      f.blocking_percent += 100.0 * cpu / elapsed;
      ++f.blocking_threads;
    } else if (engine_thread(t.last.name)) {
      f.engine_percent += 100.0 * cpu / elapsed;
    }
  }
  if (worker == 0) throw std::runtime_error("no cloud-link thread");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  log::set_target_level("core", log::Level::warn);
  log::set_target_level("cloud", log::Level::warn);
  log::set_target_level("inhibit", log::Level::warn);
  const double seconds = bench::seconds_asked(argc, argv);
  fmt::print("cloud link idle bench: linked, the engine in standby, nothing changing, {:.0f} s\n",
             seconds);
  try {
    const auto f = measure(seconds);
    fmt::print("   heartbeats in the run: {}\n", f.heartbeats);
    fmt::print("   cloud-link worker   {:8.3f} % of a core {:8.2f} wake-ups/s\n", f.worker_percent,
               f.worker_wakeups);
    fmt::print("   its blocking calls  {:8.3f} % of a core on {} thread(s)\n", f.blocking_percent,
               f.blocking_threads);
    fmt::print("   the engine (standby){:8.3f} % of a core\n", f.engine_percent);
    fmt::print("== the cloud link: {:.3f} % of a core, {:.2f} wake-ups/s\n",
               f.worker_percent + f.blocking_percent, f.worker_wakeups);
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "cloud link idle bench failed: {}\n", e.what());
    return 1;
  }
}
