// What the desktop program costs, started as a user's desktop starts it (no WebKit switches in its
// environment), beside the engine alone and beside BUTT (Debian's native streaming program), on a
// private X server (Xvfb), session bus and PulseAudio whose default input plays programme-like
// audio in real time (a few seconds of mixed tones, noise and an envelope made by sox at run time,
// looped, so that the meters move as on air), in standalone mode with one 128 kbps profile to an
// icecast2 server of its own. The release check and the usage statistics are off; crash reports
// are off (no address).
//  - start: from the launch to the first drawn picture of the page (through WebKitWebDriver: the
//    page shows its status text and the driver's screenshot of the view returns), to "core
//    started" in the log and to the window mapped; median of RUNS starts on one home (the first
//    one fills WebKit's caches).
//  - on standby once: the engine alone (this program with --engine, the facade on the same
//    neighbours), the program hidden ("--minimized" with a tray host on the bus) and shown.
//  - on air in ROUNDS interleaved rounds (each round in another order), phases of SECONDS: nothing
//    running (what the sound and X servers cost by themselves), the engine alone, the program
//    hidden and shown, shown with WebKit's compositing forced off, and BUTT with its window shown,
//    streaming at 128 kbps to the same icecast2 from the same source through ALSA's pulse plugin,
//    set up by a config file written here and put on air through its command server.
//  - per phase: CPU seconds per minute of the whole process tree (by part), of the sound server
//    and of the X server; RSS and PSS of the tree; the start-up's CPU; at the end of each round
//    and in the summary the ratios to BUTT in the same round, and the goals, met or MISSED.
//  - once at the end: on air, shown without a tray host; the tray item's signals on the bus
//    (dbus-monitor) while measured.
//   program_bench [SECONDS [RUNS [ROUNDS]]]  SECONDS per phase (default 60, or
//                                    KORVALE_BENCH_SECONDS), RUNS starts (default 5), ROUNDS
//                                    (default 3, or KORVALE_BENCH_ROUNDS)
//   program_bench --engine DATA_DIR  the engine alone, until SIGTERM
// Run as root, WebKit's sandbox cannot start (bubblewrap): the program then gets
// WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1, as in the tests, and the bench says so.
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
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

constexpr auto kWarmUp = 10s;
constexpr auto kStartLimit = 120s;
constexpr double kHiddenGoal = 0.3;                        // s per minute: 0.5 % of a core
constexpr double kPssGoalMib = 120e6 / (1024.0 * 1024.0);  // 120 MB
constexpr double kStartGoal = 3.0;                         // CPU s
constexpr unsigned kBitrate = 128;
const std::vector<std::pair<std::string, unsigned>> kProfiles = {{"live", kBitrate}};
const std::string kButtMount = "/butt";
const fs::path kButt = "/usr/bin/butt";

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

// Starts a child with its output in `out`.
std::expected<pid_t, std::string> start_child(std::vector<std::string> argv,
                                              std::vector<std::string> env, const fs::path& out) {
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  process::Spawn spec;
  spec.argv = std::move(argv);
  spec.env = std::move(env);
  spec.out = fd;
  spec.err = fd;
  auto pid = process::spawn(spec);
  ::close(fd);
  return pid;
}

// Runs a helper program to its end (at most 30 s), its output in `out`; whether it exited 0.
bool run_tool(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& out) {
  const auto pid = start_child(std::move(argv), std::move(env), out);
  return pid && process::wait_exit(*pid, 30'000) == 0;
}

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

// CPU seconds of each part of a tree (the children its processes reaped count as other), of the
// sound server and of the X server, and the tree's memory, at one moment.
struct TreeSample {
  Clock::time_point at;
  std::map<Part, double> cpu_s;
  double pulse_s = 0.0;
  double x_s = 0.0;
  std::uint64_t rss = 0;
  std::uint64_t pss = 0;
  std::size_t processes = 0;

  double tree_s() const {
    double sum = 0.0;
    for (const auto& [part, s] : cpu_s) sum += s;
    return sum;
  }
};

// `root` 0: no tree, the servers only.
TreeSample sample_tree(pid_t root, pid_t pulse, pid_t x) {
  TreeSample s{.at = Clock::now(),
               .cpu_s = {},
               .pulse_s = 0.0,
               .x_s = 0.0,
               .rss = 0,
               .pss = 0,
               .processes = 0};
  for (const pid_t pid : root > 0 ? bench::process_tree(root) : std::vector<pid_t>{}) {
    const auto cpu = bench::sample_process(pid);
    s.cpu_s[part_of(pid, root)] += cpu.cpu_s;
    s.cpu_s[Part::other] += cpu.reaped_children_cpu_s;
    const auto memory = bench::memory_bytes(pid);
    s.rss += memory.rss;
    s.pss += memory.pss;
    ++s.processes;
  }
  s.pulse_s = bench::sample_process(pulse).cpu_s;
  s.x_s = bench::sample_process(x).cpu_s;
  return s;
}

// One phase's figures: CPU in seconds per minute, memory in MiB (means of the samples).
struct Phase {
  std::string name;
  int round = 0;         // 0: measured once, outside the rounds
  double program = 0.0;  // the program's own process (the engine's alone, BUTT's)
  double web = 0.0;
  double network = 0.0;
  double other = 0.0;
  double pulse = 0.0;
  double xserver = 0.0;
  double rss_mib = 0.0;
  double pss_mib = 0.0;
  std::optional<double> start_cpu_s;  // the tree's CPU from its launch beyond its running cost
  std::optional<double> ready_cpu_s;  // the tree's CPU from its launch until it was ready
  std::size_t processes = 0;
  bool hidden_checked = false;  // for a hidden phase: the window was not mapped at the end
  std::optional<std::size_t> item_signals;
  std::map<std::string, std::size_t> signals;  // interface.member -> count, all senders but the bus
  std::vector<std::string> busiest;            // the busiest threads of the tree
  std::string note;                            // what the peer said of itself (BUTT's status)

  double tree() const { return program + web + network + other; }
  // The tree with what it adds to the sound and X servers beyond their own cost (`idle`).
  double all_in(const Phase& idle) const {
    return tree() + (pulse - idle.pulse) + (xserver - idle.xserver);
  }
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

// The phases' names, as the summary looks them up.
const std::string kNothing = "nothing running";
const std::string kEngine = "on air, engine alone";
const std::string kHidden = "on air, program hidden";
const std::string kShown = "on air, program shown";
const std::string kForcedOff = "on air, shown, compositing forced off";
const std::string kButtShown = "on air, BUTT shown";
const std::string kNoTrayHost = "on air, shown, no tray host";

// A free TCP port on the loopback interface, for BUTT's command server.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  if (port == 0) throw std::runtime_error("no free port for BUTT's command server");
  return port;
}

class Bench {
 public:
  Bench(double seconds, int runs, int rounds) : seconds_(seconds), runs_(runs), rounds_(rounds) {}

  void setup();
  void start_times();
  void phases();
  void summary() const;

 private:
  enum class Kind { nothing, engine, hidden, shown, butt };
  struct Spec {
    std::string name;
    bool on_air = false;
    Kind kind = Kind::engine;
    bool tray_host = true;
    bool monitor = false;
    bool compositing_off = false;
  };

  std::vector<std::string> env(bool automation = false, bool compositing_off = false) const;
  std::vector<std::string> butt_env() const;
  pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env,
              const fs::path& out) const;
  fs::path log_path() const { return home_ / "state/com.korvale.broadcaster/logs/broadcaster.log"; }
  bool logged(const std::string& text) const {
    return read_all(log_path()).find(text) != std::string::npos;
  }
  fs::path data_dir() const { return home_ / "config/com.korvale.broadcaster"; }
  fs::path butt_dir() const { return home_ / "butt"; }
  bool mapped() const;
  void save_screen(const std::string& name) const;
  void stop(pid_t pid) const;
  void wait_until_gone() const;
  void write_state(bool on_air) const;
  void wait_on_air(bool on_air, const std::string& who) const;
  std::vector<std::int16_t> programme_audio() const;
  void write_butt_files();
  std::string butt_status() const;
  bool butt_command(const std::vector<std::string>& args) const;
  std::optional<double> first_drawn(std::optional<double>& core, std::optional<double>& map,
                                    std::string& role);
  Phase run(const Spec& spec);
  Phase run_butt(const Spec& spec);
  Phase measure(pid_t root, const Spec& spec, Clock::time_point ready) const;
  const Phase* find(const std::string& name, int round) const;
  std::vector<double> per_round(
      const std::string& name,
      const std::function<double(const Phase&, const Phase&, const Phase*)>& figure) const;
  void report(const Phase& p) const;
  void compare(int round) const;

  double seconds_;
  int runs_;
  int rounds_;
  std::unique_ptr<testkit::XvfbDisplay> display_;
  std::unique_ptr<testkit::DbusBus> bus_;
  std::unique_ptr<testkit::PulseServer> pulse_;
  std::unique_ptr<korvale::testkit::ToneFeeder> programme_;
  testkit::IcecastServer icecast_;
  testkit::TempDir home_;
  testkit::TempDir scratch_;
  bool butt_ = false;
  std::uint16_t butt_port_ = 0;
  std::vector<Phase> results_;
  double start_drawn_ = 0.0, start_core_ = 0.0, start_mapped_ = 0.0;
};

std::vector<std::string> Bench::env(bool automation, bool compositing_off) const {
  std::vector<std::string> extra = {
      "PULSE_SERVER=" + pulse_->server(),
      // The release check and the usage statistics would reach the maker's sites.
      "KORVALE_BROADCASTER_RELEASE_URL=off",
      "KORVALE_BROADCASTER_USAGE_STATS=off",
  };
  auto e = webdriver::app_environment({display_->name(), bus_->address(), home_.path()}, extra);
  // The tests' WebKit switches go: a user's desktop sets none. The sandbox one stays, since as
  // root WebKit cannot start without it.
  std::erase_if(e, [&](const std::string& v) {
    if (v.starts_with("KORVALE_TEST_AUTOMATION=")) return !automation;
    return v.starts_with("WEBKIT_") && !v.starts_with("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=");
  });
  if (compositing_off) e.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
  return e;
}

// BUTT in a home of its own, its only sound device ALSA's pulse plugin on our PulseAudio (through
// ALSA_CONFIG_PATH, so that ALSA looks for no sound cards).
std::vector<std::string> Bench::butt_env() const {
  return {"HOME=" + butt_dir().string(),
          "DISPLAY=" + display_->name(),
          "PULSE_SERVER=" + pulse_->server(),
          "ALSA_CONFIG_PATH=" + (butt_dir() / "alsa.conf").string(),
          "JACK_NO_START_SERVER=1",
          "NO_AT_BRIDGE=1",
          "LANG=C.UTF-8",
          "PATH=/usr/bin:/bin"};
}

pid_t Bench::spawn(std::vector<std::string> argv, std::vector<std::string> env,
                   const fs::path& out) const {
  const std::string program = argv.front();
  auto pid = start_child(std::move(argv), std::move(env), out);
  if (!pid) throw std::runtime_error("cannot start " + program + ": " + pid.error());
  return *pid;
}

bool Bench::mapped() const {
  const fs::path out = scratch_ / "xwininfo";
  return run_tool({"/usr/bin/xwininfo", "-name", "Korvale Dudezodazoz"},
                  {"DISPLAY=" + display_->name(), "PATH=/usr/bin:/bin"}, out) &&
         read_all(out).find("Map State: IsViewable") != std::string::npos;
}

// The X screen as a PNG beside this program, to look at what the phase showed.
void Bench::save_screen(const std::string& name) const {
  const fs::path png =
      fs::read_symlink("/proc/self/exe").parent_path() / ("program_bench-" + name + ".png");
  if (!run_tool({"/usr/bin/import", "-window", "root", png.string()},
                {"DISPLAY=" + display_->name(), "PATH=/usr/bin:/bin"}, scratch_ / "import")) {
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

// Standalone, the profile to the icecast2 server (its password in the secrets file), the default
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

// The profile's mount present (on air) or absent (before a phase on standby, after one on air).
void Bench::wait_on_air(bool on_air, const std::string& who) const {
  for (const auto& [id, bitrate] : kProfiles) {
    if (!icecast_.wait_for_mount("/" + id, on_air, 60s)) {
      throw std::runtime_error(fmt::format("{}: the mount /{} is {} after 60 s", who, id,
                                           on_air ? "still absent" : "still there"));
    }
  }
}

// Eight seconds that move the meters as a programme does: two tones gliding, with a syllable-like
// tremolo, pink noise swelling and fading, and a slow envelope over both (48 kHz stereo 16-bit);
// it ends and begins with a short fade, so that the loop has no click.
std::vector<std::int16_t> Bench::programme_audio() const {
  const auto sox = process::find_program("sox");
  if (!sox) throw std::runtime_error("sox is missing (./dev bench installs it)");
  const std::vector<std::string> format = {"-r", "48000", "-c", "2",
                                           "-b", "16",    "-e", "signed-integer"};
  const fs::path tones = scratch_ / "tones.wav";
  const fs::path noise = scratch_ / "noise.wav";
  const fs::path programme = scratch_ / "programme.raw";
  const auto make = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    std::vector<std::string> argv = {*sox};
    argv.insert(argv.end(), head.begin(), head.end());
    argv.insert(argv.end(), format.begin(), format.end());
    argv.insert(argv.end(), tail.begin(), tail.end());
    if (!run_tool(argv, {"PATH=/usr/bin:/bin"}, scratch_ / "sox.out")) {
      throw std::runtime_error("sox: " + read_all(scratch_ / "sox.out"));
    }
  };
  make({"-n"}, {tones.string(), "synth", "8", "sine", "196-392", "sine", "247-330", "tremolo", "4",
                "60", "gain", "-4"});
  make({"-n"}, {noise.string(), "synth", "8", "pinknoise", "tremolo", "0.6", "80", "gain", "-16"});
  make({"-m", tones.string(), noise.string(), "-t", "raw"},
       {programme.string(), "tremolo", "0.25", "50", "fade", "t", "0.02", "8", "0.02"});
  const std::string bytes = read_all(programme);
  std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t) / 2 * 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
  if (samples.empty()) throw std::runtime_error("sox made no audio");
  return samples;
}

// BUTT's sound device and its settings: the icecast2 server as "bench", MP3 at 128 kbps from
// 48 kHz stereo (the source's own rate), no update check, its window where it opens.
void Bench::write_butt_files() {
  fs::create_directories(butt_dir());
  std::ofstream(butt_dir() / "alsa.conf") << "pcm.!default { type pulse }\n"
                                             "ctl.!default { type pulse }\n";
  std::ofstream(butt_dir() / "buttrc") << fmt::format(
      "[main]\nserver = bench\nsrv_ent = bench\nnum_of_srv = 1\nicy =\nicy_ent =\n"
      "num_of_icy = 0\ncheck_for_update = 0\nconnect_at_startup = 0\n\n"
      "[audio]\ndevice = default\nsamplerate = 48000\nbitrate = {}\nchannel = 2\ncodec = mp3\n\n"
      "[gui]\nremember_pos = 0\nstart_minimized = 0\n\n"
      "[bench]\naddress = {}\nport = {}\npassword = {}\ntype = 1\ntls = 0\ncert_hash =\n"
      "mount = {}\nusr = source\n",
      kBitrate, icecast_.host(), icecast_.port(), icecast_.options().source_password,
      kButtMount.substr(1));
  butt_port_ = free_port();
}

// What BUTT's command server says of it ("connected: 1", "volume left: -18.5", ...), or "".
std::string Bench::butt_status() const {
  const fs::path out = scratch_ / "butt-status";
  if (!run_tool({kButt.string(), "-S", "-p", std::to_string(butt_port_)}, butt_env(), out)) {
    return "";
  }
  const std::string text = read_all(out);
  return text.find("connected: ") == std::string::npos ? "" : text;
}

bool Bench::butt_command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {kButt.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-p", std::to_string(butt_port_)});
  return run_tool(argv, butt_env(), scratch_ / "butt-command");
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
  programme_ = std::make_unique<korvale::testkit::ToneFeeder>(source->fifo, programme_audio());
  if (auto up = icecast_.start(); !up) throw std::runtime_error("icecast2: " + up.error());

  fs::create_directories(data_dir());
  fs::permissions(home_ / "config", fs::perms::owner_all);
  fs::permissions(data_dir(), fs::perms::owner_all);
  write_state(false);
  butt_ = fs::exists(kButt);
  if (butt_) {
    write_butt_files();
  } else {
    fmt::print("BUTT is not installed (./dev bench installs it): no comparison with it\n");
  }
  if (::geteuid() == 0) {
    fmt::print(
        "run as root: the program gets WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 (WebKit's "
        "sandbox cannot start as root); no other WebKit switch\n");
  }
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

Phase Bench::measure(pid_t root, const Spec& spec, Clock::time_point ready) const {
  Phase phase;
  phase.name = spec.name;
  if (root > 0) phase.ready_cpu_s = sample_tree(root, 0, 0).tree_s();
  std::this_thread::sleep_for(kWarmUp);
  std::optional<pid_t> monitor;
  const fs::path monitor_out = scratch_ / "dbus-monitor.out";
  if (spec.monitor) {
    monitor =
        spawn({"/usr/bin/dbus-monitor", "--address", bus_->address(), "--monitor", "type='signal'"},
              {"PATH=/usr/bin:/bin"}, monitor_out);
    // Listening once it names itself (its NameAcquired).
    const auto t0 = Clock::now();
    while (read_all(monitor_out).find("NameAcquired") == std::string::npos) {
      if (Clock::now() - t0 > 30s) throw std::runtime_error("dbus-monitor did not start");
      std::this_thread::sleep_for(20ms);
    }
  }
  const pid_t pulse = pulse_->pid();
  const pid_t x = display_->pid();
  const TreeSample first = sample_tree(root, pulse, x);
  // The threads of the tree's processes, to say where the time goes.
  std::map<pid_t, bench::ProcessSample> threads_before;
  for (const pid_t pid : root > 0 ? bench::process_tree(root) : std::vector<pid_t>{}) {
    threads_before[pid] = bench::sample_process(pid);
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
    last = sample_tree(root, pulse, x);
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
  const auto per_minute = [&](double cpu_s) { return 60.0 * cpu_s / elapsed; };
  std::vector<std::pair<double, std::string>> busy;
  for (const auto& [pid, before] : threads_before) {
    const auto use = bench::difference(before, bench::sample_process(pid), elapsed);
    std::string who = bench::process_name(pid);
    if (pid == root) {
      who = spec.kind == Kind::engine ? "engine" : spec.kind == Kind::butt ? "BUTT" : "program";
    }
    for (const auto& [tid, t] : use.threads) {
      const double s = per_minute(t.cpu_s);
      if (s >= 0.03) {
        busy.emplace_back(
            s, fmt::format("{} {} {:.2f} ({:.0f} wake-ups/s)", who, t.name, s, t.wakeups_per_s));
      }
    }
  }
  std::ranges::sort(busy, std::greater<>());
  for (std::size_t i = 0; i < busy.size() && i < 8; ++i) phase.busiest.push_back(busy[i].second);
  const auto used = [&](Part part) {
    const auto then = first.cpu_s.find(part);
    const auto now = last.cpu_s.find(part);
    return per_minute((now == last.cpu_s.end() ? 0.0 : now->second) -
                      (then == first.cpu_s.end() ? 0.0 : then->second));
  };
  phase.program = used(Part::program);
  phase.web = used(Part::web);
  phase.network = used(Part::network);
  phase.other = used(Part::other);
  phase.pulse = per_minute(last.pulse_s - first.pulse_s);
  phase.xserver = per_minute(last.x_s - first.x_s);
  phase.rss_mib = samples ? mib(rss / static_cast<double>(samples)) : 0.0;
  phase.pss_mib = samples ? mib(pss / static_cast<double>(samples)) : 0.0;
  phase.processes = last.processes;
  // Everything the tree did until it was ready counts as starting; after that, only what it did
  // beyond its running cost (the page may go on loading through the warm-up).
  if (root > 0) {
    const double since_ready = std::chrono::duration<double>(first.at - ready).count();
    phase.start_cpu_s = first.tree_s() - phase.tree() / 60.0 * since_ready;
  }
  return phase;
}

Phase Bench::run(const Spec& spec) {
  if (spec.kind == Kind::nothing) return measure(0, spec, Clock::now());
  if (spec.kind == Kind::butt) return run_butt(spec);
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
    default:
      argv = {KORVALE_PROGRAM};
      break;
  }
  const fs::path out = scratch_ / "phase.out";
  const pid_t pid = spawn(argv, env(false, spec.compositing_off), out);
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
  Phase p = measure(pid, spec, Clock::now());
  if (spec.kind == Kind::hidden) p.hidden_checked = !mapped();
  if (spec.kind == Kind::shown) {
    save_screen(std::string(spec.on_air ? "on-air" : "standby") +
                (spec.compositing_off ? "-compositing-off" : ""));
  }
  stop(pid);
  if (spec.on_air) wait_on_air(false, spec.name);
  return p;
}

// BUTT started with its settings, then put on air through its command server, as a user's
// button would.
Phase Bench::run_butt(const Spec& spec) {
  const fs::path out = scratch_ / "butt.out";
  const pid_t pid = spawn(
      {kButt.string(), "-c", (butt_dir() / "buttrc").string(), "-p", std::to_string(butt_port_)},
      butt_env(), out);
  const auto fail = [&](const std::string& what) {
    process::terminate(pid, 5000);
    return std::runtime_error(spec.name + ": " + what + "\n" + read_all(out));
  };
  const auto t0 = Clock::now();
  while (butt_status().empty()) {
    if (Clock::now() - t0 > kStartLimit) throw fail("its command server never answered");
    std::this_thread::sleep_for(100ms);
  }
  if (!butt_command({"-s", "bench"})) throw fail("the command to connect failed");
  if (!icecast_.wait_for_mount(kButtMount, true, 60s)) throw fail("no stream after 60 s");
  Phase p = measure(pid, spec, Clock::now());
  // What it said of itself while on air: streamed bytes and its meter's levels.
  std::istringstream status(butt_status());
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("connected") || line.starts_with("stream kBytes") ||
        line.starts_with("volume")) {
      p.note += (p.note.empty() ? "" : ", ") + line;
    }
  }
  save_screen("butt");
  if (!butt_command({"-q"}) || !process::wait_exit(pid, 30'000)) {
    process::terminate(pid, 5000);
  }
  if (!icecast_.wait_for_mount(kButtMount, false, 60s)) {
    throw std::runtime_error(spec.name + ": its stream is still there 60 s after it quit");
  }
  return p;
}

const Phase* Bench::find(const std::string& name, int round) const {
  for (const auto& p : results_) {
    if (p.name == name && p.round == round) return &p;
  }
  return nullptr;
}

// A figure of the phase `name` in each round that has it, with that round's "nothing running"
// and BUTT's phase (none when BUTT did not run).
std::vector<double> Bench::per_round(
    const std::string& name,
    const std::function<double(const Phase&, const Phase&, const Phase*)>& figure) const {
  std::vector<double> values;
  for (int round = 1; round <= rounds_; ++round) {
    const Phase* p = find(name, round);
    const Phase* idle = find(kNothing, round);
    if (p && idle) values.push_back(figure(*p, *idle, find(kButtShown, round)));
  }
  return values;
}

void Bench::report(const Phase& p) const {
  const std::string round = p.round > 0 ? fmt::format("round {}", p.round) : "once";
  fmt::print(
      "{:38} {:8} tree {:6.2f} s/min (program {:.2f}, web {:.2f}, network {:.2f}, other "
      "{:.2f}); sound server {:5.2f}, X server {:5.2f} s/min; RSS {:6.1f} MiB, PSS {:6.1f} MiB, "
      "{} processes",
      p.name, round, p.tree(), p.program, p.web, p.network, p.other, p.pulse, p.xserver, p.rss_mib,
      p.pss_mib, p.processes);
  if (p.start_cpu_s && p.ready_cpu_s) {
    fmt::print("; start-up {:.2f} CPU s ({:.2f} until ready)", *p.start_cpu_s, *p.ready_cpu_s);
  }
  fmt::print(" (load {})\n", load_average());
  if (!p.busiest.empty()) {
    fmt::print("   busiest threads (CPU s per minute):");
    for (const auto& t : p.busiest) fmt::print(" {};", t);
    fmt::print("\n");
  }
  if (!p.note.empty()) fmt::print("   its status: {}\n", p.note);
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

// A round's phases against BUTT's in the same round: all-in (the tree with what it adds to the
// sound and X servers), the tree's CPU against BUTT's process, PSS and start-up.
void Bench::compare(int round) const {
  const Phase* idle = find(kNothing, round);
  const Phase* butt = find(kButtShown, round);
  if (!idle) return;
  fmt::print(
      "-- round {}: all-in = tree + sound server's and X server's extra over \"{}\" "
      "({:.2f} and {:.2f} s/min)\n",
      round, kNothing, idle->pulse, idle->xserver);
  const auto ratio = [](double a, double b) {
    return b > 0 ? fmt::format("{:.2f} x", a / b) : "-";
  };
  for (const std::string& name : {kEngine, kHidden, kShown, kForcedOff, kButtShown}) {
    const Phase* p = find(name, round);
    if (!p) continue;
    fmt::print("   {:38} all-in {:6.2f} s/min", name, p->all_in(*idle));
    if (butt && p != butt) {
      fmt::print(" ({} BUTT's; tree {} BUTT's; PSS {}; start-up {})",
                 ratio(p->all_in(*idle), butt->all_in(*idle)), ratio(p->tree(), butt->tree()),
                 ratio(p->pss_mib, butt->pss_mib),
                 ratio(p->start_cpu_s.value_or(0.0), butt->start_cpu_s.value_or(0.0)));
    }
    fmt::print("\n");
  }
  std::fflush(stdout);
}

void Bench::phases() {
  const std::vector<Spec> once = {
      {.name = "standby, engine alone", .on_air = false, .kind = Kind::engine},
      {.name = "standby, program hidden", .on_air = false, .kind = Kind::hidden},
      {.name = "standby, program shown", .on_air = false, .kind = Kind::shown},
  };
  for (const auto& spec : once) {
    results_.push_back(run(spec));
    report(results_.back());
  }
  std::vector<Spec> round = {
      {.name = kNothing, .on_air = true, .kind = Kind::nothing},
      {.name = kEngine, .on_air = true, .kind = Kind::engine},
      {.name = kHidden, .on_air = true, .kind = Kind::hidden, .monitor = true},
      {.name = kShown, .on_air = true, .kind = Kind::shown, .monitor = true},
      {.name = kForcedOff, .on_air = true, .kind = Kind::shown, .compositing_off = true},
  };
  if (butt_) round.push_back({.name = kButtShown, .on_air = true, .kind = Kind::butt});
  // Each round in another order, so that a change of the machine's load meets every phase.
  for (int r = 1; r <= rounds_; ++r) {
    for (std::size_t i = 0; i < round.size(); ++i) {
      const auto& spec = round[(i + 2 * static_cast<std::size_t>(r - 1)) % round.size()];
      results_.push_back(run(spec));
      results_.back().round = r;
      report(results_.back());
    }
    compare(r);
  }
  results_.push_back(run({.name = kNoTrayHost,
                          .on_air = true,
                          .kind = Kind::shown,
                          .tray_host = false,
                          .monitor = false}));
  report(results_.back());
}

void Bench::summary() const {
  const auto verdict = [](bool met) { return met ? "goal met" : "goal MISSED"; };
  fmt::print(
      "== summary (CPU s per minute; medians of {} rounds of {:.0f} s phases; load now {})\n",
      rounds_, seconds_, load_average());
  fmt::print(
      "start to the page's first drawn picture: {:.2f} s (median of {}); to \"core "
      "started\" {:.2f} s; to window mapped {:.2f} s\n",
      start_drawn_, runs_, start_core_, start_mapped_);
  const Phase* standby_engine = find("standby, engine alone", 0);
  for (const char* what : {"standby, program hidden", "standby, program shown"}) {
    const Phase* p = find(what, 0);
    if (p && standby_engine) {
      fmt::print("{:38} tree {:6.2f} s/min against the engine alone's {:.2f}; PSS {:.1f} MiB\n",
                 what, p->tree(), standby_engine->tree(), p->pss_mib);
    }
  }
  const auto all_in = [](const Phase& p, const Phase& idle, const Phase*) {
    return p.all_in(idle);
  };
  const auto to_butt = [](const Phase& p, const Phase& idle, const Phase* butt) {
    return butt && butt->all_in(idle) > 0 ? p.all_in(idle) / butt->all_in(idle) : 0.0;
  };
  const auto figure = [&](const std::string& name, auto get) {
    return median(
        per_round(name, [&](const Phase& p, const Phase&, const Phase*) { return get(p); }));
  };
  for (const std::string& name : {kEngine, kHidden, kShown, kForcedOff, kButtShown}) {
    if (per_round(name, all_in).empty()) continue;
    fmt::print(
        "{:38} all-in {:6.2f} (tree {:.2f}, sound server {:.2f}, X server {:.2f}); RSS {:.1f} "
        "MiB, PSS {:.1f} MiB; start-up {:.2f} CPU s ({:.2f} until ready)",
        name, median(per_round(name, all_in)),
        figure(name, [](const Phase& p) { return p.tree(); }),
        figure(name, [](const Phase& p) { return p.pulse; }),
        figure(name, [](const Phase& p) { return p.xserver; }),
        figure(name, [](const Phase& p) { return p.rss_mib; }),
        figure(name, [](const Phase& p) { return p.pss_mib; }),
        figure(name, [](const Phase& p) { return p.start_cpu_s.value_or(0.0); }),
        figure(name, [](const Phase& p) { return p.ready_cpu_s.value_or(0.0); }));
    if (butt_ && name != kButtShown) {
      fmt::print("; {:.2f} x BUTT's all-in", median(per_round(name, to_butt)));
    }
    fmt::print("\n");
  }
  if (butt_ && !per_round(kShown, to_butt).empty()) {
    const double ratio = median(per_round(kShown, to_butt));
    fmt::print(
        "goal: on air, window shown, meters moving, all-in at most BUTT's in the same round: "
        "{:.2f} x BUTT's ({:.2f} against {:.2f} s/min): {}\n",
        ratio, median(per_round(kShown, all_in)), median(per_round(kButtShown, all_in)),
        verdict(ratio <= 1.0));
  } else {
    fmt::print("goal: on air, window shown, at most BUTT's all-in: not judged (no BUTT)\n");
  }
  if (!per_round(kHidden, all_in).empty() && !per_round(kEngine, all_in).empty()) {
    const double hidden = median(per_round(kHidden, all_in));
    const double engine = median(per_round(kEngine, all_in));
    bool all_hidden = true;
    for (int r = 1; r <= rounds_; ++r) {
      if (const Phase* p = find(kHidden, r)) all_hidden = all_hidden && p->hidden_checked;
    }
    fmt::print(
        "goal: window hidden, all-in at most the engine alone's + {:.2f} (0.5 % of a core): "
        "{:.2f} against {:.2f} ({:+.2f}): {}\n",
        kHiddenGoal, hidden, engine, hidden - engine,
        verdict(hidden <= engine + kHiddenGoal && all_hidden));
  }
  if (!per_round(kShown, all_in).empty()) {
    const double pss = figure(kShown, [](const Phase& p) { return p.pss_mib; });
    const double start = figure(kShown, [](const Phase& p) { return p.start_cpu_s.value_or(0.0); });
    fmt::print("goal: PSS of the tree on air, shown, at most 120 MB ({:.1f} MiB): {:.1f} MiB: {}\n",
               kPssGoalMib, pss, verdict(pss <= kPssGoalMib));
    fmt::print("goal: start-up at most {:.0f} CPU s: {:.2f} CPU s: {}\n", kStartGoal, start,
               verdict(start <= kStartGoal));
  }
  for (const std::string& name : {kHidden, kShown}) {
    std::size_t signals = 0;
    int rounds = 0;
    for (int r = 1; r <= rounds_; ++r) {
      if (const Phase* p = find(name, r); p && p->item_signals) {
        signals += *p->item_signals;
        ++rounds;
      }
    }
    if (rounds > 0) {
      fmt::print("tray, {}: {} item signals in {} x {:.0f} s (goal 0: {})\n", name, signals, rounds,
                 seconds_, verdict(signals == 0));
    }
  }
  const Phase* without = find(kNoTrayHost, 0);
  const double with = figure(kShown, [](const Phase& p) { return p.program; });
  if (without && without->program > 0) {
    fmt::print(
        "tray, on air shown: the program's own CPU {:.2f} s/min with the tray host, {:.2f} "
        "without (ratio {:.2f})\n",
        with, without->program, with / without->program);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--engine") return run_engine(argv[2]);
  std::signal(SIGPIPE, SIG_IGN);
  const double seconds = bench::seconds_asked(argc, argv);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const char* rounds_text = argc > 3 ? argv[3] : std::getenv("KORVALE_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 3;
  fmt::print(
      "program bench: {} starts; phases of {:.0f} s (after {} s of warm-up): on standby once, "
      "on air in {} interleaved rounds, with one {} kbps profile; programme audio in real time\n",
      runs, seconds, std::chrono::seconds(kWarmUp).count(), rounds, kBitrate);
  fmt::print("load average (1, 5, 15 min): {}\n", load_average());
  std::fflush(stdout);
  try {
    Bench bench(seconds, runs, rounds);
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
