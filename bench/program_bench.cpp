// What the desktop program costs beside the engine alone, on a private X server (Xvfb), session
// bus and PulseAudio whose default input plays a 440 Hz tone in real time, in standalone mode
// with two profiles to an icecast2 server of its own. The release check and the usage
// statistics are off; crash reports are off (no address).
//  - start: from the launch to the first drawn picture of the page (through WebKitWebDriver: the
//    page shows its status text and the driver's screenshot of the view returns), to "core
//    started" in the log and to the window mapped; median of RUNS starts on one home (the first
//    one fills WebKit's caches).
//  - phases of SECONDS each, on standby and on air (both profiles connected, live meters): the
//    engine alone (this program with --engine, the facade on the same neighbours), the program
//    hidden ("--minimized" with a tray host on the bus) and shown, and on air also shown without
//    a tray host. CPU of the program, WebKit's web and network processes and PulseAudio in % of
//    one core, each and summed; the window's share as the difference to the engine alone; RSS and
//    PSS of the program's process tree against the engine alone.
//  - the tray on air, nothing changing: the item's signals on the bus (dbus-monitor) while
//    measured, and the program's CPU with the tray host against without.
//   program_bench [SECONDS [RUNS]]   SECONDS per phase (default 60, or KORVALE_BENCH_SECONDS),
//                                    RUNS starts (default 5)
//   program_bench --engine DATA_DIR  the engine alone, until SIGTERM
// WebKit draws without accelerated compositing (Xvfb has no GPU; software GL would cost the web
// process more than any desktop's); KORVALE_BENCH_COMPOSITING=1 leaves WebKit's choice.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc_stats.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/secrets/secrets_file.hpp"
#include "core/state/state_file.hpp"
#include "testing/app/app_driver.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/pulse/process.hpp"
#include "testing/pulse/pulse_server.hpp"
#include "testing/pulse/tone_feeder.hpp"
#include "testing/sni/fake_watcher.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xvfb/xvfb_display.hpp"

namespace {

using namespace korvale;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace process = testkit::process;
namespace webdriver = testkit::webdriver;

constexpr auto kWarmUp = 5s;
constexpr auto kStartLimit = 120s;
constexpr double kWindowOnAirGoal = 1.0;  // % of a core
constexpr double kHiddenGoal = 0.25;      // % of a core: "about 0", within the phases' noise
const std::vector<std::pair<std::string, unsigned>> kProfiles = {{"low", 64}, {"high", 128}};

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

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// The engine alone: the facade as the program starts it, until SIGTERM.
int run_engine(const fs::path& data_dir) {
  const sigset_t stop = bench::block_stop_signals();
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

// What the processes of a phase are.
enum class Part { program, web, network, other };

Part part_of(pid_t pid, pid_t root) {
  if (pid == root) return Part::program;
  const std::string name = bench::process_name(pid);
  if (name.starts_with("WebKitWebProces")) return Part::web;
  if (name.starts_with("WebKitNetworkPr")) return Part::network;
  return Part::other;
}

// CPU seconds of each process of a tree and of the sound server, and the tree's memory, at one
// moment.
struct TreeSample {
  Clock::time_point at;
  std::map<pid_t, std::pair<Part, double>> cpu_s;
  double pulse_s = 0.0;
  std::uint64_t rss = 0;
  std::uint64_t pss = 0;
  std::size_t processes = 0;
};

TreeSample sample_tree(pid_t root, pid_t pulse) {
  TreeSample s{.at = Clock::now(), .cpu_s = {}, .pulse_s = 0.0, .rss = 0, .pss = 0, .processes = 0};
  for (const pid_t pid : bench::process_tree(root)) {
    s.cpu_s[pid] = {part_of(pid, root), bench::sample_process(pid).cpu_s};
    const auto memory = bench::memory_bytes(pid);
    s.rss += memory.rss;
    s.pss += memory.pss;
    ++s.processes;
  }
  s.pulse_s = bench::sample_process(pulse).cpu_s;
  return s;
}

// One phase's figures: CPU in % of one core, memory in MiB (means of the samples).
struct Phase {
  std::string name;
  double program = 0.0;  // the program's own process (the engine's, alone)
  double web = 0.0;
  double network = 0.0;
  double other = 0.0;
  double pulse = 0.0;
  double rss_mib = 0.0;
  double pss_mib = 0.0;
  std::size_t processes = 0;
  bool hidden_checked = false;  // for a hidden phase: the window was not mapped at the end
  std::optional<std::size_t> item_signals;
  std::map<std::string, std::size_t> signals;  // interface.member -> count, all senders but the bus
  std::vector<std::string> busiest;            // the busiest threads of the program and WebKit

  double summed() const { return program + web + network + other + pulse; }
};

// Signals on the bus while the monitor runs (dbus-monitor's text), counted by interface and
// member; the bus daemon's own are left out.
std::map<std::string, std::size_t> count_signals(const std::string& text) {
  std::map<std::string, std::size_t> counts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("signal ")) continue;
    if (line.find("sender=org.freedesktop.DBus ") != std::string::npos) continue;
    const auto field = [&](const std::string& key) {
      const auto at = line.find(key);
      if (at == std::string::npos) return std::string("?");
      const auto from = at + key.size();
      return line.substr(from, line.find_first_of("; ", from) - from);
    };
    ++counts[field("interface=") + "." + field("member=")];
  }
  return counts;
}

bool item_signal(const std::string& name) {
  return name.starts_with("org.kde.StatusNotifierItem.") ||
         name.starts_with("com.canonical.dbusmenu.") ||
         name == "org.freedesktop.DBus.Properties.PropertiesChanged";
}

class Bench {
 public:
  Bench(double seconds, int runs) : seconds_(seconds), runs_(runs) {}

  void setup();
  void start_times();
  void phases();
  void summary() const;

 private:
  enum class Kind { engine, hidden, shown };
  struct Spec {
    std::string name;
    bool on_air = false;
    Kind kind = Kind::engine;
    bool tray_host = true;
    bool monitor = false;
  };

  std::vector<std::string> env(bool automation = false) const;
  pid_t spawn(std::vector<std::string> argv, const fs::path& out) const;
  fs::path log_path() const { return home_ / "state/com.korvale.broadcaster/logs/broadcaster.log"; }
  bool logged(const std::string& text) const {
    return read_all(log_path()).find(text) != std::string::npos;
  }
  fs::path data_dir() const { return home_ / "config/com.korvale.broadcaster"; }
  bool mapped() const;
  void save_screen(const std::string& name) const;
  void stop(pid_t pid) const;
  void wait_until_gone() const;
  void write_state(bool on_air) const;
  void wait_on_air(bool on_air, const std::string& who) const;
  std::optional<double> first_drawn(std::optional<double>& core, std::optional<double>& map,
                                    std::string& role);
  Phase run(const Spec& spec);
  Phase measure(pid_t root, const Spec& spec) const;
  const Phase* find(const std::string& name) const;
  void report(const Phase& p) const;

  double seconds_;
  int runs_;
  std::unique_ptr<testkit::XvfbDisplay> display_;
  std::unique_ptr<testkit::DbusBus> bus_;
  std::unique_ptr<testkit::PulseServer> pulse_;
  std::unique_ptr<korvale::testkit::ToneFeeder> tone_;
  testkit::IcecastServer icecast_;
  testkit::TempDir home_;
  testkit::TempDir scratch_;
  std::vector<Phase> results_;
  double start_drawn_ = 0.0, start_core_ = 0.0, start_mapped_ = 0.0;
};

std::vector<std::string> Bench::env(bool automation) const {
  std::vector<std::string> extra = {
      "PULSE_SERVER=" + pulse_->server(),
      // The release check and the usage statistics would reach the maker's sites.
      "KORVALE_BROADCASTER_RELEASE_URL=off",
      "KORVALE_BROADCASTER_USAGE_STATS=off",
  };
  auto e = webdriver::app_environment({display_->name(), bus_->address(), home_.path()}, extra);
  const char* compositing = std::getenv("KORVALE_BENCH_COMPOSITING");
  std::erase_if(e, [&](const std::string& v) {
    return (!automation && v.starts_with("KORVALE_TEST_AUTOMATION=")) ||
           (compositing && std::string_view(compositing) == "1" &&
            v.starts_with("WEBKIT_DISABLE_COMPOSITING_MODE="));
  });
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
  spec.env = {"DISPLAY=" + display_->name(), "PATH=/usr/bin:/bin"};
  spec.out = fd;
  spec.err = fd;
  auto pid = process::spawn(spec);
  ::close(fd);
  if (!pid || process::wait_exit(*pid, 30'000) != 0) return false;
  return read_all(out).find("Map State: IsViewable") != std::string::npos;
}

// The X screen as a PNG beside this program, to look at what the phase showed.
void Bench::save_screen(const std::string& name) const {
  const fs::path png =
      fs::read_symlink("/proc/self/exe").parent_path() / ("program_bench-" + name + ".png");
  process::Spawn spec;
  spec.argv = {"/usr/bin/import", "-window", "root", png.string()};
  spec.env = {"DISPLAY=" + display_->name(), "PATH=/usr/bin:/bin"};
  auto pid = process::spawn(spec);
  if (!pid || process::wait_exit(*pid, 30'000) != 0) {
    fmt::print("   (no picture of the screen)\n");
  }
}

// The load of the machine, for the record.
std::string load_average() {
  std::string text = read_all("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

void Bench::stop(pid_t pid) const {
  ::kill(pid, SIGTERM);
  if (process::wait_exit(pid, 60'000) != 0) {
    process::terminate_now(pid);
    throw std::runtime_error("a process did not end cleanly on SIGTERM");
  }
  wait_until_gone();
}

// The processes of this build's program.
std::vector<pid_t> programs_running() {
  std::error_code ec;
  const fs::path program = fs::canonical(KORVALE_PROGRAM, ec);
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == program) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// No process and no window of the program is left (a start through the driver ends it from
// there; one whose session was lost is killed after 30 s): its single-instance name and mailbox
// are free again, and a window seen mapped is the next start's.
void Bench::wait_until_gone() const {
  const auto t0 = Clock::now();
  bool killed = false;
  while (Clock::now() - t0 < 60s) {
    const auto left = programs_running();
    // Its window too: the X server drops it only once every holder of the connection is gone.
    if (left.empty() && !mapped()) return;
    if (!killed && Clock::now() - t0 > 30s) {
      for (const pid_t pid : left) ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(100ms);
  }
  if (!programs_running().empty()) {
    throw std::runtime_error("a program of an earlier start did not end");
  }
  fmt::print("   (a window of the program is still mapped after its process ended)\n");
}

// Standalone, both profiles to the icecast2 server (passwords in the secrets file), the default
// input; `on_air` as the user left it, so that the engine resumes it at start.
void Bench::write_state(bool on_air) const {
  state::PersistedState saved;
  saved.mode = api::Mode::Standalone;
  secrets::SecretMap passwords;
  for (const auto& [id, bitrate] : kProfiles) {
    api::ServerProfile profile;
    profile.id = id;
    profile.name = id;
    profile.kind = api::ServerKind::Icecast;
    profile.host = icecast_.host();
    profile.port = icecast_.port();
    profile.mount = "/" + id;
    profile.format = "mp3";
    profile.bitrate = bitrate;
    saved.profiles.push_back(profile);
    passwords[secrets::SecretStore::profile_password_key(id)] = icecast_.options().source_password;
  }
  saved.standalone.on_air = on_air;
  const auto bytes = saved.to_bytes();
  if (!bytes || !state::PersistedState::write(data_dir(), *bytes)) {
    throw std::runtime_error("cannot write the saved state");
  }
  const secrets::SecretsFile file(data_dir());
  if (auto written = file.write(passwords, file.read()); !written) {
    throw std::runtime_error("cannot write the secrets file: " + written.error());
  }
}

// Both mounts present (on air) or absent (before a phase on standby, after one on air).
void Bench::wait_on_air(bool on_air, const std::string& who) const {
  for (const auto& [id, bitrate] : kProfiles) {
    if (!icecast_.wait_for_mount("/" + id, on_air, 60s)) {
      throw std::runtime_error(fmt::format("{}: the mount /{} is {} after 60 s", who, id,
                                           on_air ? "still absent" : "still there"));
    }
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
  tone_ = std::make_unique<korvale::testkit::ToneFeeder>(source->fifo);
  if (auto up = icecast_.start(); !up) throw std::runtime_error("icecast2: " + up.error());

  fs::create_directories(data_dir());
  fs::permissions(home_ / "config", fs::perms::owner_all);
  fs::permissions(data_dir(), fs::perms::owner_all);
  write_state(false);
}

// One start through the driver: seconds from the launch to the first drawn picture of the page
// with its status text, and (watched beside it) to "core started" and to the window mapped.
std::optional<double> Bench::first_drawn(std::optional<double>& core, std::optional<double>& map,
                                         std::string& role) {
  wait_until_gone();
  auto driver = webdriver::Driver::start(env(true), home_ / "webdriver.log");
  if (!driver) throw std::runtime_error("WebKitWebDriver: " + driver.error());
  fs::remove(log_path());
  const auto t0 = Clock::now();
  std::atomic<bool> watched{false};
  std::jthread watch([&](std::stop_token stop) {
    while (!stop.stop_requested() && (!core || !map) && Clock::now() - t0 < kStartLimit) {
      if (!core && logged("core started")) core = seconds_since(t0);
      if (!map && mapped()) map = seconds_since(t0);
      std::this_thread::sleep_for(20ms);
    }
    watched = true;
  });
  std::optional<double> drawn;
  {
    auto session =
        webdriver::Session::create(**driver, KORVALE_PROGRAM, {"--automation"},
                                   std::chrono::duration_cast<std::chrono::seconds>(kStartLimit));
    if (!session) {
      fmt::print(stderr, "   no session: {}\n", session.error());
      return std::nullopt;
    }
    while (Clock::now() - t0 < kStartLimit) {
      auto text = (*session)->execute(
          "const e = document.querySelector('.status-title'); return e ? e.innerText : '';",
          json::Value::empty_array());
      if (!text) {
        fmt::print(stderr, "   the page did not answer: {}\n", text.error());
        return std::nullopt;
      }
      if (text->is_string() && !text->string.empty()) {
        role = text->string;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (role.empty()) return std::nullopt;
    // The driver answers with the view's next presentation: the text is drawn in it.
    auto png = (*session)->screenshot();
    if (!png) {
      fmt::print(stderr, "   no picture: {}\n", png.error());
      return std::nullopt;
    }
    drawn = seconds_since(t0);
    const fs::path saved =
        fs::read_symlink("/proc/self/exe").parent_path() / "program_bench-first-frame.png";
    std::ofstream(saved, std::ios::binary | std::ios::trunc)
        .write(png->data(), static_cast<std::streamsize>(png->size()));
    while (!watched && Clock::now() - t0 < kStartLimit) std::this_thread::sleep_for(20ms);
  }
  watch.request_stop();
  watch.join();
  driver->reset();
  wait_until_gone();
  return drawn;
}

void Bench::start_times() {
  std::vector<double> drawn;
  std::vector<double> to_mapped;
  std::vector<double> to_core;
  auto watcher = testkit::FakeWatcher::start(bus_->address(), true);
  if (!watcher) throw std::runtime_error("tray host: " + watcher.error());
  for (int run = 0; run < runs_; ++run) {
    std::optional<double> core;
    std::optional<double> map;
    std::string role;
    auto first = first_drawn(core, map, role);
    // WebKitWebDriver now and then loses a session it has just made: once more.
    if (!first) {
      core.reset();
      map.reset();
      first = first_drawn(core, map, role);
    }
    if (!first || !core || !map)
      throw std::runtime_error("the program did not start within the limit");
    fmt::print(
        "   start {:2}: core started {:6.3f} s, window mapped {:6.3f} s, first drawn picture "
        "{:6.3f} s (\"{}\")\n",
        run + 1, *core, *map, *first, role);
    std::fflush(stdout);
    drawn.push_back(*first);
    to_core.push_back(*core);
    to_mapped.push_back(*map);
  }
  start_drawn_ = median(drawn);
  start_core_ = median(to_core);
  start_mapped_ = median(to_mapped);
  fmt::print("start to \"core started\": median {:.3f} s of {} starts\n", start_core_, runs_);
  fmt::print("start to window mapped: median {:.3f} s of {} starts\n", start_mapped_, runs_);
  fmt::print("start to the page's first drawn picture: median {:.3f} s of {} starts\n",
             start_drawn_, runs_);
}

Phase Bench::measure(pid_t root, const Spec& spec) const {
  std::this_thread::sleep_for(kWarmUp);
  Phase phase;
  phase.name = spec.name;
  std::optional<pid_t> monitor;
  const fs::path monitor_out = scratch_ / "dbus-monitor.out";
  if (spec.monitor) {
    const int fd = ::open(monitor_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    process::Spawn m;
    m.argv = {"/usr/bin/dbus-monitor", "--address", bus_->address(), "--monitor", "type='signal'"};
    m.env = {"PATH=/usr/bin:/bin"};
    m.out = fd;
    m.err = fd;
    auto pid = process::spawn(m);
    ::close(fd);
    if (!pid) throw std::runtime_error("dbus-monitor: " + pid.error());
    monitor = *pid;
    // Listening once it names itself (its NameAcquired).
    const auto t0 = Clock::now();
    while (read_all(monitor_out).find("NameAcquired") == std::string::npos) {
      if (Clock::now() - t0 > 30s) throw std::runtime_error("dbus-monitor did not start");
      std::this_thread::sleep_for(20ms);
    }
  }
  const TreeSample first = sample_tree(root, pulse_->pid());
  // The threads of the program's own process and of WebKit's, to say where the time goes.
  std::map<pid_t, bench::ProcessSample> threads_before;
  for (const auto& [pid, cpu] : first.cpu_s) {
    if (cpu.first != Part::other) threads_before[pid] = bench::sample_process(pid);
  }
  const auto monitor_from = read_all(monitor_out).size();
  TreeSample last = first;
  double rss = 0.0;
  double pss = 0.0;
  std::size_t samples = 0;
  const auto until = first.at + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(seconds_));
  while (Clock::now() < until) {
    std::this_thread::sleep_until(std::min(until, Clock::now() + 1s));
    last = sample_tree(root, pulse_->pid());
    rss += static_cast<double>(last.rss);
    pss += static_cast<double>(last.pss);
    ++samples;
  }
  if (monitor) {
    phase.signals = count_signals(read_all(monitor_out).substr(monitor_from));
    process::terminate(*monitor, 5000);
    std::size_t item = 0;
    for (const auto& [name, n] : phase.signals) {
      if (item_signal(name)) item += n;
    }
    phase.item_signals = item;
  }
  const double elapsed = std::chrono::duration<double>(last.at - first.at).count();
  std::vector<std::pair<double, std::string>> busy;
  for (const auto& [pid, before] : threads_before) {
    const auto use = bench::difference(before, bench::sample_process(pid), elapsed);
    const std::string who =
        pid == root ? (spec.kind == Kind::engine ? "engine" : "program") : bench::process_name(pid);
    for (const auto& [tid, t] : use.threads) {
      const double percent = 100.0 * t.cpu_s / elapsed;
      if (percent >= 0.05) {
        busy.emplace_back(percent, fmt::format("{} {} {:.2f} ({:.0f} wake-ups/s)", who, t.name,
                                               percent, t.wakeups_per_s));
      }
    }
  }
  std::ranges::sort(busy, std::greater<>());
  for (std::size_t i = 0; i < busy.size() && i < 8; ++i) phase.busiest.push_back(busy[i].second);
  for (const auto& [pid, now] : last.cpu_s) {
    const auto then = first.cpu_s.find(pid);
    const double used =
        100.0 * (now.second - (then == first.cpu_s.end() ? 0.0 : then->second.second)) / elapsed;
    switch (now.first) {
      case Part::program:
        phase.program += used;
        break;
      case Part::web:
        phase.web += used;
        break;
      case Part::network:
        phase.network += used;
        break;
      case Part::other:
        phase.other += used;
        break;
    }
  }
  phase.pulse = 100.0 * (last.pulse_s - first.pulse_s) / elapsed;
  phase.rss_mib = samples ? mib(rss / static_cast<double>(samples)) : 0.0;
  phase.pss_mib = samples ? mib(pss / static_cast<double>(samples)) : 0.0;
  phase.processes = last.processes;
  return phase;
}

Phase Bench::run(const Spec& spec) {
  write_state(spec.on_air);
  std::unique_ptr<testkit::FakeWatcher> watcher;
  if (spec.tray_host && spec.kind != Kind::engine) {
    auto started = testkit::FakeWatcher::start(bus_->address(), true);
    if (!started) throw std::runtime_error("tray host: " + started.error());
    watcher = std::move(*started);
  }
  fs::remove(log_path());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argv;
  switch (spec.kind) {
    case Kind::engine:
      argv = {self, "--engine", data_dir().string()};
      break;
    case Kind::hidden:
      argv = {KORVALE_PROGRAM, "--minimized"};
      break;
    case Kind::shown:
      argv = {KORVALE_PROGRAM};
      break;
  }
  const fs::path out = scratch_ / "phase.out";
  const pid_t pid = spawn(argv, out);
  const auto t0 = Clock::now();
  const auto ready = [&] {
    if (spec.kind == Kind::engine) {
      return read_all(out).find("core started") != std::string::npos;
    }
    if (!logged("core started")) return false;
    if (spec.kind == Kind::shown) return mapped();
    return !watcher->items().empty();
  };
  while (!ready()) {
    if (Clock::now() - t0 > kStartLimit) {
      ::kill(pid, SIGKILL);
      (void)process::wait_exit(pid, 30'000);
      throw std::runtime_error(spec.name + ": no start\n" + read_all(out) + read_all(log_path()));
    }
    std::this_thread::sleep_for(50ms);
  }
  if (spec.on_air) wait_on_air(true, spec.name);
  Phase p = measure(pid, spec);
  if (spec.kind == Kind::hidden) p.hidden_checked = !mapped();
  if (spec.kind == Kind::shown) save_screen(spec.on_air ? "on-air" : "standby");
  stop(pid);
  if (spec.on_air) wait_on_air(false, spec.name);
  return p;
}

const Phase* Bench::find(const std::string& name) const {
  for (const auto& p : results_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

void Bench::report(const Phase& p) const {
  fmt::print(
      "{:34} program {:6.2f}  web {:6.2f}  network {:5.2f}  other {:5.2f}  PulseAudio {:5.2f}  "
      "summed {:6.2f} % of a core; RSS {:6.1f} MiB, PSS {:6.1f} MiB, {} processes (load {})\n",
      p.name, p.program, p.web, p.network, p.other, p.pulse, p.summed(), p.rss_mib, p.pss_mib,
      p.processes, load_average());
  if (!p.busiest.empty()) {
    fmt::print("   busiest threads (% of a core):");
    for (const auto& t : p.busiest) fmt::print(" {};", t);
    fmt::print("\n");
  }
  if (p.name.find("hidden") != std::string::npos && !p.hidden_checked) {
    fmt::print("   the window was mapped at the end: this phase was not hidden\n");
  }
  if (p.item_signals) {
    fmt::print("   the tray item's signals on the bus: {}", *p.item_signals);
    for (const auto& [name, n] : p.signals) fmt::print("; {} {}", name, n);
    fmt::print("\n");
  }
  std::fflush(stdout);
}

void Bench::phases() {
  const std::vector<Spec> specs = {
      {.name = "standby, engine alone", .on_air = false, .kind = Kind::engine},
      {.name = "standby, program hidden", .on_air = false, .kind = Kind::hidden},
      {.name = "standby, program shown", .on_air = false, .kind = Kind::shown},
      {.name = "on air, engine alone", .on_air = true, .kind = Kind::engine},
      {.name = "on air, program hidden", .on_air = true, .kind = Kind::hidden, .monitor = true},
      {.name = "on air, program shown", .on_air = true, .kind = Kind::shown, .monitor = true},
      {.name = "on air, shown, no tray host",
       .on_air = true,
       .kind = Kind::shown,
       .tray_host = false,
       .monitor = false},
  };
  for (const auto& spec : specs) {
    results_.push_back(run(spec));
    report(results_.back());
  }
}

void Bench::summary() const {
  const auto verdict = [](bool met) { return met ? "goal met" : "goal MISSED"; };
  fmt::print("== summary (CPU in % of one core; phases of {:.0f} s)\n", seconds_);
  fmt::print(
      "start to the page's first drawn picture: {:.2f} s (median of {}); to \"core "
      "started\" {:.2f} s; to window mapped {:.2f} s\n",
      start_drawn_, runs_, start_core_, start_mapped_);
  for (const bool on_air : {false, true}) {
    const std::string state = on_air ? "on air" : "standby";
    const Phase* engine = find(state + ", engine alone");
    if (!engine) continue;
    for (const char* what : {"program hidden", "program shown", "shown, no tray host"}) {
      const Phase* p = find(state + ", " + what);
      if (!p) continue;
      const double share = p->summed() - engine->summed();
      std::string goal;
      if (std::string_view(what) == "program hidden") {
        goal = fmt::format("(goal about 0, under {}: {})", kHiddenGoal,
                           verdict(share < kHiddenGoal && p->hidden_checked));
      } else if (on_air) {
        goal =
            fmt::format("(goal under {}: {})", kWindowOnAirGoal, verdict(share < kWindowOnAirGoal));
      }
      fmt::print(
          "{:8} {:20} window's share {:+7.2f} % (summed {:6.2f} against the engine alone's "
          "{:5.2f}) {}\n",
          state, what, share, p->summed(), engine->summed(), goal);
      fmt::print(
          "{:8} {:20} RSS {:6.1f} MiB, PSS {:6.1f} MiB against the engine alone's {:5.1f} / "
          "{:5.1f} MiB ({:.1f} x the PSS)\n",
          "", "", p->rss_mib, p->pss_mib, engine->rss_mib, engine->pss_mib,
          engine->pss_mib > 0 ? p->pss_mib / engine->pss_mib : 0.0);
    }
  }
  const Phase* with = find("on air, program shown");
  const Phase* without = find("on air, shown, no tray host");
  const Phase* hidden = find("on air, program hidden");
  for (const Phase* p : {hidden, with}) {
    if (p && p->item_signals) {
      fmt::print("tray, {}: {} item signals in {:.0f} s (goal 0: {})\n", p->name, *p->item_signals,
                 seconds_, verdict(*p->item_signals == 0));
    }
  }
  if (with && without && without->program > 0) {
    fmt::print(
        "tray, on air shown: the program's own CPU {:.2f} % with the tray host, {:.2f} % without "
        "(ratio {:.2f})\n",
        with->program, without->program, with->program / without->program);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--engine") return run_engine(argv[2]);
  std::signal(SIGPIPE, SIG_IGN);
  const double seconds = bench::seconds_asked(argc, argv);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fmt::print(
      "program bench: {} starts; phases of {:.0f} s (after {} s of warm-up) on standby and on "
      "air with two profiles, a tone input in real time\n",
      runs, seconds, std::chrono::seconds(kWarmUp).count());
  fmt::print("load average (1, 5, 15 min): {}\n", load_average());
  std::fflush(stdout);
  try {
    Bench bench(seconds, runs);
    bench.setup();
    bench.start_times();
    bench.phases();
    bench.summary();
  } catch (const std::exception& e) {
    fmt::print(stderr, "program bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
