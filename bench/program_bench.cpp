// What the desktop program costs beside the engine alone, on a private X server (Xvfb) and
// session bus, with a private PulseAudio whose default input plays a tone, so that the engine
// publishes levels (the window's forwarder passes them at most 20 times a second):
//  - start: from the launch to the window mapped and to "core started" in the log, median of RUNS
//    starts on one home (the first one fills WebKit's caches);
//  - on standby in standalone mode, for SECONDS each: the engine alone (this program with
//    --engine, the facade on the system's neighbours), the program hidden ("--minimized") and the
//    program visible; CPU and PSS of the whole process tree (korvale and WebKit's processes), and
//    their ratios to the engine alone.
//   program_bench [SECONDS [RUNS]]   SECONDS per phase (default 60, or KORVALE_BENCH_SECONDS),
//                                    RUNS starts (default 10)
//   program_bench --engine DATA_DIR  the engine alone, until SIGTERM
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc_stats.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/state/state_file.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/pulse/process.hpp"
#include "testing/pulse/pulse_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xvfb/xvfb_display.hpp"

namespace {

using namespace korvale;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace process = testkit::process;

constexpr auto kWarmUp = 5s;
constexpr auto kStartLimit = 120s;

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::ranges::sort(v);
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The engine alone: the facade as the program starts it, until SIGTERM.
int run_engine(const fs::path& data_dir) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before any thread starts, so that only sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  auto engine = engine::Dudezodazoz::start(testkit::engine_options(data_dir));
  if (!engine) {
    fmt::print(stderr, "engine: {}\n", api::to_string(engine.error()));
    return 1;
  }
  fmt::print("core started\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  engine->shutdown();
  return 0;
}

// A 440 Hz tone into the pipe source, half a second at a time, until destroyed.
class ToneFeeder {
 public:
  explicit ToneFeeder(fs::path fifo) : thread_([this, fifo = std::move(fifo)] { run(fifo); }) {}
  ~ToneFeeder() {
    stop_ = true;
    thread_.join();
  }
  ToneFeeder(const ToneFeeder&) = delete;
  ToneFeeder& operator=(const ToneFeeder&) = delete;

 private:
  void run(const fs::path& fifo) {
    constexpr double kStep = 2 * std::numbers::pi * 440.0 / 48000.0;
    std::vector<std::int16_t> piece(48000);  // stereo
    double phase = 0.0;
    while (!stop_) {
      for (std::size_t i = 0; i < piece.size(); i += 2) {
        piece[i] = piece[i + 1] = static_cast<std::int16_t>(8000.0 * std::sin(phase));
        phase = std::fmod(phase + kStep, 2 * std::numbers::pi);
      }
      if (!testkit::feed_fifo(fifo, piece)) return;
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// CPU seconds and PSS of a process tree at one moment.
struct TreeSample {
  Clock::time_point at;
  std::map<pid_t, double> cpu_s;
  std::uint64_t pss = 0;
  std::size_t processes = 0;
};

TreeSample sample_tree(pid_t root) {
  TreeSample s{.at = Clock::now(), .cpu_s = {}, .pss = 0, .processes = 0};
  for (const pid_t pid : bench::process_tree(root)) {
    s.cpu_s[pid] = bench::sample_process(pid).cpu_s;
    s.pss += bench::pss_bytes(pid);
    ++s.processes;
  }
  return s;
}

struct Phase {
  double cpu_percent = 0.0;  // of one core
  double pss_mib = 0.0;      // mean of the samples
  std::size_t processes = 0;
};

class Bench {
 public:
  Bench(double seconds, int runs) : seconds_(seconds), runs_(runs) {}

  void setup();
  void start_times();
  void phases();

 private:
  std::vector<std::string> env() const;
  pid_t spawn(std::vector<std::string> argv, const fs::path& out) const;
  bool logged(const std::string& text) const {
    return read_all(home_ / "state/com.korvale.broadcaster/logs/broadcaster.log").find(text) !=
           std::string::npos;
  }
  bool mapped() const;
  void stop(pid_t pid) const;
  Phase measure(pid_t root) const;
  void report(const std::string& name, const Phase& p, const Phase& engine) const;

  double seconds_;
  int runs_;
  std::unique_ptr<testkit::XvfbDisplay> display_;
  std::unique_ptr<testkit::DbusBus> bus_;
  std::unique_ptr<testkit::PulseServer> pulse_;
  std::unique_ptr<ToneFeeder> tone_;
  testkit::TempDir home_;
  testkit::TempDir scratch_;
};

std::vector<std::string> Bench::env() const {
  std::vector<std::string> e = {
      "HOME=" + home_.path().string(),
      "XDG_CONFIG_HOME=" + (home_ / "config").string(),
      "XDG_STATE_HOME=" + (home_ / "state").string(),
      "XDG_DATA_HOME=" + (home_ / "data").string(),
      "XDG_CACHE_HOME=" + (home_ / "cache").string(),
      "PATH=/usr/bin:/bin",
      // Nothing listens there: nothing leaves the machine.
      "KORVALE_BACKEND_URL=http://127.0.0.1:9",
      "KORVALE_BROADCASTER_SECRETS=file",
      "PULSE_SERVER=" + pulse_->server(),
      "NO_AT_BRIDGE=1",
      "GDK_BACKEND=x11",
      "DISPLAY=" + display_->name(),
      "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(),
  };
  if (::geteuid() == 0) e.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  return e;
}

pid_t Bench::spawn(std::vector<std::string> argv, const fs::path& out) const {
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  process::Spawn spec;
  spec.argv = std::move(argv);
  spec.env = env();
  spec.out = fd;
  spec.err = fd;
  auto pid = process::spawn(spec);
  ::close(fd);
  if (!pid) throw std::runtime_error("cannot start " + spec.argv.front() + ": " + pid.error());
  return *pid;
}

bool Bench::mapped() const {
  const fs::path out = scratch_ / "xwininfo";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  process::Spawn spec;
  spec.argv = {"/usr/bin/xwininfo", "-name", "Korvale Dudezodazoz"};
  spec.env = env();
  spec.out = fd;
  auto pid = process::spawn(spec);
  ::close(fd);
  if (!pid || process::wait_exit(*pid, 30'000) != 0) return false;
  return read_all(out).find("Map State: IsViewable") != std::string::npos;
}

void Bench::stop(pid_t pid) const {
  ::kill(pid, SIGTERM);
  if (process::wait_exit(pid, 60'000) != 0) {
    process::terminate_now(pid);
    throw std::runtime_error("a process did not end cleanly on SIGTERM");
  }
}

void Bench::setup() {
  auto display = testkit::XvfbDisplay::start();
  if (!display) throw std::runtime_error("Xvfb: " + display.error());
  display_ = std::move(*display);
  auto bus = testkit::DbusBus::start();
  if (!bus) throw std::runtime_error("D-Bus: " + bus.error());
  bus_ = std::move(*bus);
  auto pulse = testkit::PulseServer::start();
  if (!pulse) throw std::runtime_error("PulseAudio: " + pulse.error());
  pulse_ = std::move(*pulse);
  const auto source = pulse_->add_pipe_source("studio-mic", "Studio Mic");
  if (!source) throw std::runtime_error("pipe source: " + source.error());
  if (auto set = pulse_->set_default_source("studio-mic"); !set) {
    throw std::runtime_error("default source: " + set.error());
  }
  tone_ = std::make_unique<ToneFeeder>(source->fifo);

  // Standalone with one profile, on standby: the input is open and metered.
  const fs::path data_dir = home_ / "config/com.korvale.broadcaster";
  fs::create_directories(data_dir);
  fs::permissions(home_ / "config", fs::perms::owner_all);
  fs::permissions(data_dir, fs::perms::owner_all);
  state::PersistedState saved;
  saved.mode = api::Mode::Standalone;
  api::ServerProfile profile;
  profile.id = "main";
  profile.name = "main";
  profile.host = "127.0.0.1";
  profile.port = 9;
  profile.mount = "/live";
  saved.profiles.push_back(profile);
  const auto bytes = saved.to_bytes();
  if (!bytes || !state::PersistedState::write(data_dir, *bytes)) {
    throw std::runtime_error("cannot write the saved state");
  }
}

void Bench::start_times() {
  std::vector<double> to_mapped;
  std::vector<double> to_core;
  for (int run = 0; run < runs_; ++run) {
    fs::remove(home_ / "state/com.korvale.broadcaster/logs/broadcaster.log");
    const auto t0 = Clock::now();
    const pid_t pid = spawn({KORVALE_PROGRAM}, scratch_ / "program.out");
    std::optional<double> core;
    std::optional<double> map;
    while ((!core || !map) && Clock::now() - t0 < kStartLimit) {
      if (!core && logged("core started")) core = seconds_since(t0);
      if (!map && mapped()) map = seconds_since(t0);
      std::this_thread::sleep_for(10ms);
    }
    stop(pid);
    if (!core || !map) throw std::runtime_error("the program did not start within the limit");
    fmt::print("   start {:2}: core started {:6.3f} s, window mapped {:6.3f} s\n", run + 1, *core,
               *map);
    to_core.push_back(*core);
    to_mapped.push_back(*map);
  }
  fmt::print("start to \"core started\": median {:.3f} s of {} starts\n", median(to_core), runs_);
  fmt::print("start to window mapped: median {:.3f} s of {} starts\n", median(to_mapped), runs_);
}

Phase Bench::measure(pid_t root) const {
  std::this_thread::sleep_for(kWarmUp);
  const TreeSample first = sample_tree(root);
  std::vector<double> pss;
  TreeSample last = first;
  const auto until = first.at + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(seconds_));
  while (Clock::now() < until) {
    std::this_thread::sleep_until(std::min(until, Clock::now() + 1s));
    last = sample_tree(root);
    pss.push_back(static_cast<double>(last.pss) / (1024.0 * 1024.0));
  }
  double cpu = 0.0;
  for (const auto& [pid, now] : last.cpu_s) {
    const auto then = first.cpu_s.find(pid);
    cpu += now - (then == first.cpu_s.end() ? 0.0 : then->second);
  }
  const double elapsed = std::chrono::duration<double>(last.at - first.at).count();
  double mean = 0.0;
  for (const double p : pss) mean += p / static_cast<double>(pss.size());
  return {.cpu_percent = 100.0 * cpu / elapsed, .pss_mib = mean, .processes = last.processes};
}

void Bench::report(const std::string& name, const Phase& p, const Phase& engine) const {
  fmt::print(
      "{:28} CPU {:6.2f} % of a core ({:5.2f} x the engine alone), PSS {:7.1f} MiB "
      "({:5.2f} x), {} processes\n",
      name, p.cpu_percent, engine.cpu_percent > 0 ? p.cpu_percent / engine.cpu_percent : 0.0,
      p.pss_mib, engine.pss_mib > 0 ? p.pss_mib / engine.pss_mib : 0.0, p.processes);
}

void Bench::phases() {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t engine =
      spawn({self, "--engine", (home_ / "config/com.korvale.broadcaster").string()},
            scratch_ / "engine.out");
  const auto t0 = Clock::now();
  while (read_all(scratch_ / "engine.out").find("core started") == std::string::npos) {
    if (Clock::now() - t0 > kStartLimit) throw std::runtime_error("the engine did not start");
    std::this_thread::sleep_for(50ms);
  }
  const Phase alone = measure(engine);
  stop(engine);
  report("engine alone (standby)", alone, alone);

  for (const bool visible : {false, true}) {
    fs::remove(home_ / "state/com.korvale.broadcaster/logs/broadcaster.log");
    const pid_t program = spawn(visible ? std::vector<std::string>{KORVALE_PROGRAM}
                                        : std::vector<std::string>{KORVALE_PROGRAM, "--minimized"},
                                scratch_ / "program.out");
    const auto started = Clock::now();
    while (!logged("core started") || (visible && !mapped())) {
      if (Clock::now() - started > kStartLimit) throw std::runtime_error("no start");
      std::this_thread::sleep_for(50ms);
    }
    const Phase p = measure(program);
    stop(program);
    report(visible ? "program visible (standby)" : "program hidden (standby)", p, alone);
  }
}

double seconds_asked(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : std::getenv("KORVALE_BENCH_SECONDS");
  if (!text) return 60.0;
  const double s = std::atof(text);
  return s >= 1.0 ? s : 60.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--engine") return run_engine(argv[2]);
  std::signal(SIGPIPE, SIG_IGN);
  const double seconds = seconds_asked(argc, argv);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  fmt::print(
      "program bench: {} starts; standby phases of {:.0f} s (after {} s of warm-up), "
      "levels of a tone input\n",
      runs, seconds, std::chrono::seconds(kWarmUp).count());
  try {
    Bench bench(seconds, runs);
    bench.setup();
    bench.start_times();
    bench.phases();
  } catch (const std::exception& e) {
    fmt::print(stderr, "program bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
