// The whole-process cost of a broadcast, side by side with LAME alone: a private sound server
// (PulseAudio, or PipeWire through pipewire-pulse: KORVALE_BENCH_SOUND_SERVER=pipewire) with a
// null sink, a feeder (this program, run as a child) playing 48 kHz stereo into it,
// a private icecast2, and the audio engine recording the sink's monitor with the default
// processing into 1, then 4 senders of 128 kbps; and the engine as a program runs it: the facade
// in a process of its own, in standalone mode with one of the user's profiles to icecast2 on the
// same input. CPU times come from /proc.
// The four phases take turns in ROUNDS rounds and each figure is the median of its rounds: on a
// shared or virtual machine one phase's CPU time can swing by a third from one minute to the
// next, and a figure taken from phases a few minutes apart would mostly show that swing.
// Then the engine itself, started and idle. Each target is printed with met or missed.
//   broadcast_bench [SECONDS [ROUNDS]]   each phase is measured for SECONDS in all (default 60,
//                                        or KORVALE_BENCH_SECONDS), in ROUNDS slices (default 3)
//   broadcast_bench --feed SERVER SINK programme|clicks   the feeder
//   broadcast_bench --probe SERVER SOURCE                 the recorder beside the engine
//   broadcast_bench --facade SERVER DATA_DIR HOST PORT PASSWORD   the facade on air, until SIGTERM
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/idle_engine.hpp"
#include "bench/listener.hpp"
#include "bench/proc_stats.hpp"
#include "core/api/mode.hpp"
#include "core/api/server_profile.hpp"
#include "core/audio/audio_engine.hpp"
#include "core/audio/inputs.hpp"
#include "core/audio/pulse/host.hpp"
#include "core/encoder/frame_queue.hpp"
#include "core/encoder/lame.hpp"
#include "core/encoder/mp3frame.hpp"
#include "core/encoder/sink_feed.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/icecast/sink_handle.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/log/log.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/keyring/fake_keyring.hpp"
#include "testing/mp3/decode.hpp"
#include "testing/pulse/pipewire_server.hpp"
#include "testing/pulse/process.hpp"
#include "testing/pulse/pulse_server.hpp"

namespace {

using namespace korvale;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kFeedRate = 48000;
constexpr std::uint32_t kBitrate = 128;
constexpr auto kWarmUp = 3s;
const std::string kSink = "bench";
const std::string kInput = "loopback:Bench";
const std::string kFacadeMount = "/facade";

// Music-like programme: low-passed noise under a 220 Hz tone, well below full scale.
class Programme {
 public:
  explicit Programme(unsigned rate) : rate_(rate) {}

  // Appends `frames` stereo frames.
  void render(std::size_t frames, std::vector<float>& out) {
    const double step = 2 * std::numbers::pi * 220.0 / rate_;
    for (std::size_t i = 0; i < frames; ++i) {
      seed_ = seed_ * 1664525u + 1013904223u;
      const double white = static_cast<double>(seed_ >> 8) / double(1 << 24) * 2.0 - 1.0;
      low_ += 0.1 * (white - low_);
      const double v = 0.6 * low_ + 0.15 * std::sin(phase_);
      phase_ = std::fmod(phase_ + step, 2 * std::numbers::pi);
      out.push_back(static_cast<float>(v));
      out.push_back(static_cast<float>(v * 0.9));
    }
  }

 private:
  unsigned rate_;
  std::uint32_t seed_ = 12345;
  double low_ = 0.0;
  double phase_ = 0.0;
};

// The sound server the bench plays into and records from; its cost is that of all its processes
// (on PipeWire the daemon, the session manager and pipewire-pulse).
class SoundServer {
 public:
  static std::unique_ptr<SoundServer> start() {
    const char* asked = std::getenv("KORVALE_BENCH_SOUND_SERVER");
    const std::string kind = asked && *asked ? asked : "pulseaudio";
    std::unique_ptr<SoundServer> server(new SoundServer);
    if (kind == "pipewire") {
      if (!testkit::PipeWireServer::available()) {
        throw std::runtime_error("PipeWire: pipewire, wireplumber or pipewire-pulse is missing");
      }
      auto started = testkit::PipeWireServer::start();
      if (!started) throw std::runtime_error("PipeWire: " + started.error());
      server->pipewire_ = std::move(*started);
    } else if (kind == "pulseaudio") {
      auto started = testkit::PulseServer::start();
      if (!started) throw std::runtime_error("PulseAudio: " + started.error());
      server->pulse_ = std::move(*started);
    } else {
      throw std::runtime_error("KORVALE_BENCH_SOUND_SERVER: pulseaudio or pipewire, not " + kind);
    }
    return server;
  }

  const std::string& address() const { return pulse_ ? pulse_->server() : pipewire_->server(); }
  std::vector<pid_t> pids() const {
    return pulse_ ? std::vector<pid_t>{pulse_->pid()} : pipewire_->pids();
  }
  void add_null_sink(const std::string& name, const std::string& description, unsigned rate,
                     unsigned channels) const {
    auto sink = pulse_ ? pulse_->add_null_sink(name, description, rate, channels)
                       : pipewire_->add_null_sink(name, description, rate, channels);
    if (!sink) throw std::runtime_error(sink.error());
  }
  // What the server says it is ("Server Name" and "Server Version" of pactl info).
  std::string name() const {
    auto info = pulse_ ? pulse_->pactl({"info"}) : pipewire_->pactl({"info"});
    if (!info) return pulse_ ? "PulseAudio" : "PipeWire";
    const auto field = [&](std::string_view key) {
      const auto at = info->find(key);
      if (at == std::string::npos) return std::string();
      const auto from = at + key.size();
      return info->substr(from, info->find('\n', from) - from);
    };
    const std::size_t processes = pids().size();
    return fmt::format("\"{}\", version {}, {} process{}", field("Server Name: "),
                       field("Server Version: "), processes, processes == 1 ? "" : "es summed");
  }

 private:
  SoundServer() = default;
  std::unique_ptr<testkit::PulseServer> pulse_;
  std::unique_ptr<testkit::PipeWireServer> pipewire_;
};

// All the processes' CPU time and threads, as if they were one.
bench::ProcessSample sample_processes(const std::vector<pid_t>& pids) {
  bench::ProcessSample all;
  for (const pid_t pid : pids) {
    auto one = bench::sample_process(pid);
    all.cpu_s += one.cpu_s;
    all.threads.merge(one.threads);
  }
  return all;
}

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The feeder: plays into the sink until killed, as an ordinary player would (the library's
// default buffering). In "clicks" mode it plays silence with a 20 ms burst about every second and
// prints, for each, the monotonic time in ns at which the server plays it. The bursts are
// 49091 frames apart, no multiple of the 50 ms blocks of the feeder and of the capture nor of
// the resampler's chunks or the encoder's frames: each click meets those blocks at another
// point, so the median is one of all the ways a sound can fall into them, not one way repeated.
int feed(const std::string& server, const std::string& sink, const std::string& mode) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kFeedRate, 2};
  int error = 0;
  pa_simple* s = pa_simple_new(server.c_str(), "korvale bench feeder", PA_STREAM_PLAYBACK,
                               sink.c_str(), mode.c_str(), &spec, nullptr, nullptr, &error);
  if (!s) {
    std::fprintf(stderr, "feeder: %s\n", pa_strerror(error));
    return 2;
  }
  const bool clicks = mode == "clicks";
  constexpr std::size_t kBlock = kFeedRate / 20;
  constexpr std::uint64_t kClickPeriod = 49091;
  Programme programme(kFeedRate);
  std::vector<float> block;
  std::vector<std::int16_t> pcm(2 * kBlock);
  for (std::uint64_t frame = 0;; frame += kBlock) {
    block.clear();
    std::optional<std::size_t> onset;
    if (clicks) {
      for (std::size_t i = 0; i < kBlock; ++i) {
        const std::uint64_t at = (frame + i) % kClickPeriod;
        if (at == 0) onset = i;
        const double v = at < kFeedRate / 50 ? 0.5 * std::sin(2 * std::numbers::pi * 1000.0 *
                                                              static_cast<double>(at) / kFeedRate)
                                             : 0.0;
        block.push_back(static_cast<float>(v));
        block.push_back(static_cast<float>(v));
      }
    } else {
      programme.render(kBlock, block);
    }
    for (std::size_t i = 0; i < block.size(); ++i) {
      pcm[i] = static_cast<std::int16_t>(std::lround(std::clamp(block[i], -1.0f, 1.0f) * 32000));
    }
    if (pa_simple_write(s, pcm.data(), pcm.size() * sizeof(std::int16_t), &error) < 0) {
      std::fprintf(stderr, "feeder: %s\n", pa_strerror(error));
      return 3;
    }
    if (onset) {
      // The latency is that of the block's last frame; the onset plays that much earlier.
      const pa_usec_t latency = pa_simple_get_latency(s, &error);
      const std::int64_t played = monotonic_ns() + static_cast<std::int64_t>(latency) * 1000 -
                                  static_cast<std::int64_t>(kBlock - *onset) * 1'000'000'000 /
                                      static_cast<std::int64_t>(kFeedRate);
      std::printf("%lld\n", static_cast<long long>(played));
      std::fflush(stdout);
    }
  }
}

// The probe: records the sink's monitor as the engine does (50 ms fragments, the server asked to
// keep to them) and prints, for each click, the monotonic time in ns at which it arrived.
int probe(const std::string& server, const std::string& source) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kFeedRate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(50'000, &spec));
  int error = 0;
  pa_simple* s = pa_simple_new(server.c_str(), "korvale bench probe", PA_STREAM_RECORD,
                               source.c_str(), "probe", &spec, nullptr, &attr, &error);
  if (!s) {
    std::fprintf(stderr, "probe: %s\n", pa_strerror(error));
    return 2;
  }
  bench::ClickDetector detector;
  std::vector<float> chunk(2 * kFeedRate / 100);
  for (;;) {
    if (pa_simple_read(s, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
      std::fprintf(stderr, "probe: %s\n", pa_strerror(error));
      return 3;
    }
    if (detector.feed(chunk.data(), chunk.size(), kFeedRate, 2)) {
      std::printf("%lld\n", static_cast<long long>(monotonic_ns()));
      std::fflush(stdout);
    }
  }
}

// An awaitable of the facade, run to its end on this thread.
template <class T>
T run_here(asio::awaitable<T> call) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(call), asio::use_future);
  io.run();
  return result.get();
}

// The facade as the desktop program drives it: standalone, one profile of the user's to the
// icecast2 server at 128 kbps, the sink's loopback chosen as the input, on air. Prints "on air"
// once its sender is connected and the input open, then stays on air until SIGTERM. The
// product's neighbours but for the credential store, one in memory as a working keyring would
// answer, and the sleep inhibitor, none (the bench has no session or system bus).
int facade(const std::string& server, const std::string& data_dir, const std::string& host,
           const std::string& port, const std::string& password) {
  const sigset_t stop = bench::block_stop_signals();
  // The engine's sound server: libpulse's own choice, here the bench's.
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  const auto fail = [](std::string_view what, const api::CoreError& error) {
    std::fprintf(stderr, "facade: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
                 api::to_string(error).c_str());
    return 1;
  };
  engine::CoreDeps deps;
  deps.keyring = std::make_shared<testkit::FakeKeyring>();
  auto engine = engine::Dudezodazoz::start(testkit::engine_options(data_dir), std::move(deps));
  if (!engine) return fail("start", engine.error());
  if (auto set = engine->set_mode(api::Mode::Standalone); !set) return fail("mode", set.error());
  api::ServerProfile profile{.name = "Bench",
                             .kind = api::ServerKind::Icecast,
                             .host = host,
                             .port = static_cast<std::uint16_t>(std::stoul(port)),
                             .mount = kFacadeMount,
                             .format = "mp3",
                             .bitrate = kBitrate};
  const auto saved = engine->save_profile(std::move(profile), password);
  if (!saved) return fail("profile", saved.error());
  if (auto chosen = run_here(engine->set_input_device(kInput)); !chosen) {
    return fail("input", chosen.error());
  }
  if (auto on_air = run_here(engine->go_on_air()); !on_air) return fail("on air", on_air.error());
  const auto up = [&] {
    const auto now = engine->snapshot();
    const bool sending = std::ranges::any_of(now.sinks, [&](const api::SinkStatus& sink) {
      return sink.profile_id == saved->id && sink.state == api::SinkState::Connected;
    });
    return sending && now.input.state == api::InputState::Ok;
  };
  const auto until = Clock::now() + 60s;
  while (!up()) {
    if (Clock::now() > until) {
      std::fprintf(stderr, "facade: not on air after 60 s\n");
      engine->shutdown();
      return 1;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::printf("on air\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  engine->shutdown();
  return 0;
}

// A running feeder or probe; `clicks_fd` reads the click times they print.
struct Child {
  pid_t pid = -1;
  int clicks_fd = -1;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) testkit::process::terminate(pid, 500);
    if (clicks_fd >= 0) ::close(clicks_fd);
  }
};

std::unique_ptr<Child> start_child(std::vector<std::string> args) {
  auto child = std::make_unique<Child>();
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
  testkit::process::Spawn spec;
  spec.argv = std::move(args);
  spec.argv.insert(spec.argv.begin(), std::filesystem::read_symlink("/proc/self/exe").string());
  spec.out = fds[1];
  spec.err = 2;
  auto pid = testkit::process::spawn(spec);
  ::close(fds[1]);
  if (!pid) throw std::runtime_error("cannot start " + spec.argv[1] + ": " + pid.error());
  child->pid = *pid;
  child->clicks_fd = fds[0];
  return child;
}

std::unique_ptr<Child> start_feeder(const SoundServer& server, const std::string& mode) {
  return start_child({"--feed", server.address(), kSink, mode});
}

// Reads the times a child has printed so far (one number a line) into `times`.
void read_times(int fd, std::string& pending, std::vector<std::int64_t>& times) {
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return;
  pending.append(buf, static_cast<std::size_t>(n));
  for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
    times.push_back(std::stoll(pending.substr(0, nl)));
    pending.erase(0, nl + 1);
  }
}

// For each click of `heard`, the seconds since the one of `sent` it belongs to: the last one
// before it or, `either_side`, the nearest (a recorder of a monitor gets a sound before the
// sink's clock plays it). The first click sent is skipped (the server's burst to a new
// listener). Sorted.
std::vector<double> delays_s(const std::vector<std::int64_t>& sent,
                             const std::vector<std::int64_t>& heard, bool either_side = false) {
  std::vector<double> delays;
  for (const std::int64_t at : heard) {
    std::optional<std::int64_t> source;
    for (const auto p : sent) {
      if (p <= at || (either_side && (!source || std::llabs(p - at) < std::llabs(*source - at)))) {
        source = p;
      }
    }
    if (source && source != sent.front()) delays.push_back(double(at - *source) / 1e9);
  }
  std::ranges::sort(delays);
  return delays;
}

// The encoder's output taken beside the senders, as a sender would take it: when each click
// leaves the engine.
class Tap {
 public:
  Tap() {
    gate_->accepting = true;
    thread_ = std::jthread([this] { run(); });
  }
  ~Tap() {
    queue_->interrupt();
    thread_.join();
  }
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  encoder::SinkFeed feed() const { return {queue_, gate_}; }
  std::vector<std::int64_t> clicks() const {
    std::lock_guard held(mutex_);
    return clicks_;
  }

 private:
  void run() {
    bench::ClickDecoder decoder;
    for (;;) {
      const auto got = queue_->receive_for(100ms);
      if (got.status == encoder::FrameQueue::Status::interrupted) return;
      if (got.status != encoder::FrameQueue::Status::frame) continue;
      if (decoder.feed(*got.frame)) {
        std::lock_guard held(mutex_);
        clicks_.push_back(monotonic_ns());
      }
    }
  }

  std::shared_ptr<encoder::FrameQueue> queue_ = std::make_shared<encoder::FrameQueue>(1024);
  std::shared_ptr<encoder::FeedGate> gate_ = std::make_shared<encoder::FeedGate>();
  mutable std::mutex mutex_;
  std::vector<std::int64_t> clicks_;
  std::jthread thread_;
};

double thread_cpu_s() {
  rusage use{};
  ::getrusage(RUSAGE_THREAD, &use);
  const auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return sec(use.ru_utime) + sec(use.ru_stime);
}

std::string verdict(bool met) { return met ? "target met" : "target MISSED"; }

// CPU of our process, the sound server and the feeder over one window.
struct Window {
  bench::ProcessUse self, server, feeder;
  double seconds = 0.0;
};

// One slice of LAME alone, per minute of audio: the encoder, and meanwhile (nothing recording)
// the sound server and the feeder.
struct LameSlice {
  double lame = 0.0;
  double server = 0.0;
  double feeder = 0.0;
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string listed(const std::vector<double>& values) {
  std::string text;
  for (const double v : values) text += fmt::format("{}{:.3f}", text.empty() ? "" : ", ", v);
  return text;
}

class Bench {
 public:
  Bench(double seconds, int rounds) : slice_(seconds / rounds), rounds_(rounds) {}
  int run();

 private:
  struct Samples {
    bench::ProcessSample self, server, feeder;
    Clock::time_point at;
  };
  // `self`: the process that runs the engine.
  Samples sample(const Child& feeder, pid_t self = ::getpid()) const {
    return {bench::sample_process(self), sample_processes(server_->pids()),
            bench::sample_process(feeder.pid), Clock::now()};
  }
  static Window between(const Samples& a, const Samples& b) {
    const double s = std::chrono::duration<double>(b.at - a.at).count();
    return {bench::difference(a.self, b.self, s), bench::difference(a.server, b.server, s),
            bench::difference(a.feeder, b.feeder, s), s};
  }
  static double per_minute(double cpu_s, const Window& w) { return cpu_s * 60.0 / w.seconds; }
  static double process_per_minute(const Window& w) { return per_minute(w.self.cpu_s, w); }
  static double server_per_minute(const Window& w) { return per_minute(w.server.cpu_s, w); }
  static double feeder_per_minute(const Window& w) { return per_minute(w.feeder.cpu_s, w); }
  static double threads_per_minute(const Window& w, std::string_view prefix) {
    double cpu_s = 0.0;
    for (const auto& [tid, t] : w.self.threads) {
      if (t.name.starts_with(prefix)) cpu_s += t.cpu_s;
    }
    return per_minute(cpu_s, w);
  }
  static double senders_per_minute(const Window& w) { return threads_per_minute(w, "sink-"); }
  // The processing thread, which runs the encoder (its name as the kernel keeps it).
  static double processing_per_minute(const Window& w) {
    return threads_per_minute(w, audio::AudioEngine::kThreadName.substr(0, 15));
  }
  // The most a sender woke.
  static double sender_wakeups(const Window& w) {
    double most = 0.0;
    for (const auto& [tid, t] : w.self.threads) {
      if (t.name.starts_with("sink-")) most = std::max(most, t.wakeups_per_s);
    }
    return most;
  }
  static std::vector<double> each(const std::vector<Window>& rounds,
                                  double (*figure)(const Window&)) {
    std::vector<double> values;
    for (const Window& r : rounds) values.push_back(figure(r));
    return values;
  }
  static double median_of(const std::vector<Window>& rounds, double (*figure)(const Window&)) {
    return median(each(rounds, figure));
  }

  LameSlice lame_alone();
  icecast::SinkSpec spec(const std::string& mount, const std::string& password) const;
  std::unique_ptr<audio::AudioEngine> start_engine(std::vector<icecast::SinkHandle>& senders);
  Window broadcast(std::size_t senders, bool first_round);
  Window through_facade(bool first_round);
  void report(const std::string& title, const std::vector<Window>& rounds,
              const std::vector<Window>* facade = nullptr) const;
  void check_mount(const std::string& mount);
  void latency(audio::AudioEngine& engine, const std::vector<icecast::SinkHandle>& senders);
  void idle_sender();
  void idle_engine();
  void target(int number, const std::string& text, bool met);

  double slice_;  // seconds of one phase in one round
  int rounds_;
  std::unique_ptr<SoundServer> server_;
  testkit::IcecastServer icecast_;
  std::shared_ptr<const icecast::SourceTransport> transport_ =
      std::make_shared<const icecast::SourceTransport>(nullptr);
  std::shared_ptr<api::Signals> signals_ = std::make_shared<api::Signals>();
  std::optional<audio::Inputs> inputs_;
  double lame_s_ = 0.0;  // medians of the rounds, per minute
  double server_idle_ = 0.0;
  double feeder_idle_ = 0.0;
  std::vector<std::string> summary_;
  std::vector<std::pair<int, std::string>> targets_;
};

void Bench::target(int number, const std::string& text, bool met) {
  targets_.emplace_back(number, fmt::format("{}. {}: {}", number, text, verdict(met)));
}

LameSlice Bench::lame_alone() {
  const std::uint32_t rate = audio::EngineSettings{}.sample_rate;
  Programme programme(rate);
  std::vector<float> audio;
  programme.render(static_cast<std::size_t>(slice_ * rate), audio);
  auto feeder = start_feeder(*server_, "programme");
  std::this_thread::sleep_for(kWarmUp);
  const Samples before = sample(*feeder);
  auto enc = *encoder::Mp3Encoder::create(kBitrate, rate);
  std::vector<encoder::Mp3Frame> frames;
  const double start = thread_cpu_s();
  const std::size_t piece = 2 * rate / 100;
  for (std::size_t at = 0; at < audio.size(); at += piece) {
    frames.clear();
    enc.encode(std::span(audio).subspan(at, std::min(piece, audio.size() - at)), frames);
  }
  const double lame = thread_cpu_s() - start;
  std::this_thread::sleep_until(before.at + std::chrono::duration<double>(slice_));
  const Window w = between(before, sample(*feeder));
  return {.lame = lame * 60.0 / slice_,
          .server = per_minute(w.server.cpu_s, w),
          .feeder = per_minute(w.feeder.cpu_s, w)};
}

icecast::SinkSpec Bench::spec(const std::string& mount, const std::string& password) const {
  icecast::SinkSpec spec;
  spec.stream_id = 1;
  spec.stream_name = "Bench";
  spec.target = "local";
  spec.request.host = icecast_.host();
  spec.request.port = icecast_.port();
  spec.request.mount = mount;
  spec.request.username = "source";
  spec.request.password = password;
  spec.request.user_agent = "KorvaleBroadcaster/bench";
  spec.request.name = "Bench";
  spec.request.bitrate = kBitrate;
  spec.request.sample_rate = audio::EngineSettings{}.sample_rate;
  return spec;
}

std::unique_ptr<audio::AudioEngine> Bench::start_engine(std::vector<icecast::SinkHandle>& senders) {
  audio::EngineSettings settings;
  settings.input = kInput;
  auto [levels, levels_rx] = api::make_levels_channel();
  auto engine = audio::AudioEngine::start(
      settings, [this](const auto& id, bool dev) { return inputs_->open_input(id, dev); },
      std::move(levels), signals_);
  if (!engine) throw std::runtime_error(engine.error());
  audio::SetOutputs outputs;
  audio::OutputGroup group{*encoder::Mp3Encoder::create(kBitrate, settings.sample_rate), {}};
  for (const auto& s : senders) group.feeds.push_back(s.feed());
  outputs.groups.push_back(std::move(group));
  (*engine)->send(std::move(outputs));
  for (const auto& s : senders) {
    if (!icecast_.wait_for_mount(s.spec().request.mount, true, 30s)) {
      throw std::runtime_error("no mount " + s.spec().request.mount + ": " + icecast_.log_text());
    }
  }
  const auto until = Clock::now() + 30s;
  while ((*engine)->input_status().state != api::InputState::Ok && Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  if ((*engine)->input_status().state != api::InputState::Ok) {
    throw std::runtime_error("the loopback input did not open");
  }
  return std::move(*engine);
}

// The clicks are timed and the mounts decoded in the first round only.
Window Bench::broadcast(std::size_t count, bool first_round) {
  std::vector<icecast::SinkHandle> senders;
  for (std::size_t i = 1; i <= count; ++i) {
    auto handle = icecast::SinkHandle::spawn(
        spec(fmt::format("/bench{}", i), icecast_.options().source_password), transport_, signals_);
    if (!handle) throw std::runtime_error("sender did not start");
    senders.push_back(std::move(*handle));
  }
  auto feeder = start_feeder(*server_, "programme");
  auto engine = start_engine(senders);
  std::this_thread::sleep_for(kWarmUp);
  const Samples before = sample(*feeder);
  std::this_thread::sleep_until(before.at + std::chrono::duration<double>(slice_));
  const Window w = between(before, sample(*feeder));
  if (first_round && count > 1) {
    for (const auto& s : senders) check_mount(s.spec().request.mount);
  }
  if (first_round && count == 1) {
    feeder.reset();  // the clicks play alone
    latency(*engine, senders);
  }
  engine->shutdown();
  icecast::stop_all(std::move(senders));
  return w;
}

// One sender as a program has it: the facade alone in a child process, on a data directory of
// its own, measured like the engine alone (the bench's process only waits meanwhile).
Window Bench::through_facade(bool first_round) {
  auto dir = testkit::process::make_scratch_dir("korvale-bench-facade");
  if (!dir) throw std::runtime_error(dir.error());
  struct Removed {
    std::filesystem::path path;
    ~Removed() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removed{*dir};
  auto feeder = start_feeder(*server_, "programme");
  auto engine = start_child({"--facade", server_->address(), dir->string(), icecast_.host(),
                             std::to_string(icecast_.port()), icecast_.options().source_password});
  std::string said;
  const auto until = Clock::now() + 90s;
  while (said.find("on air\n") == std::string::npos) {
    pollfd p{engine->clicks_fd, POLLIN, 0};
    if (Clock::now() > until) throw std::runtime_error("the facade is not on air after 90 s");
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(engine->clicks_fd, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the facade ended before it was on air");
    said.append(buf, static_cast<std::size_t>(n));
  }
  if (!icecast_.wait_for_mount(kFacadeMount, true, 30s)) {
    throw std::runtime_error("no mount " + kFacadeMount + ": " + icecast_.log_text());
  }
  std::this_thread::sleep_for(kWarmUp);
  const Samples before = sample(*feeder, engine->pid);
  std::this_thread::sleep_until(before.at + std::chrono::duration<double>(slice_));
  const Window w = between(before, sample(*feeder, engine->pid));
  if (first_round) check_mount(kFacadeMount);
  // Its shutdown, not a kill: the next phase starts on a server without its mount.
  testkit::process::terminate(engine->pid, 20'000);
  engine->pid = -1;
  if (!icecast_.wait_for_mount(kFacadeMount, false, 30s)) {
    throw std::runtime_error("the mount " + kFacadeMount + " stayed after the facade ended");
  }
  return w;
}

// The medians of the rounds; the threads of the round nearest the median.
void Bench::report(const std::string& title, const std::vector<Window>& rounds,
                   const std::vector<Window>* facade) const {
  const auto selfs = each(rounds, process_per_minute);
  const auto servers = each(rounds, server_per_minute);
  const auto feeders = each(rounds, feeder_per_minute);
  const double self = median(selfs);
  const double server = median(servers);
  const double feeder = median(feeders);
  const double server_extra = server - server_idle_;
  const Window& w = *std::ranges::min_element(
      rounds, {}, [&](const Window& r) { return std::fabs(process_per_minute(r) - self); });
  fmt::print("== {}\n", title);
  fmt::print("   process {:.3f} s/min = {:.2f} x LAME alone (target <= 1.15: {}); rounds {}\n",
             self, self / lame_s_, verdict(self / lame_s_ <= 1.15), listed(selfs));
  const Window* facade_w = nullptr;
  if (facade) {
    const auto facades = each(*facade, process_per_minute);
    const double through = median(facades);
    facade_w = &*std::ranges::min_element(
        *facade, {}, [&](const Window& r) { return std::fabs(process_per_minute(r) - through); });
    fmt::print(
        "   through the facade {:.3f} s/min = {:.2f} x LAME alone (target <= 1.15: {}); rounds {} "
        "(a process of its own running only the facade, standalone, a profile to {}; sound "
        "server {:.3f} s/min)\n",
        through, through / lame_s_, verdict(through / lame_s_ <= 1.15), listed(facades),
        kFacadeMount, median_of(*facade, server_per_minute));
  }
  fmt::print(
      "   sound server {:.3f} s/min, {:+.3f} s/min above idle (target <= 0.2: {}); rounds {}\n",
      server, server_extra, verdict(server_extra <= 0.2), listed(servers));
  fmt::print("   feeder {:.3f} s/min ({:+.3f} above idle); rounds {}\n", feeder,
             feeder - feeder_idle_, listed(feeders));
  const auto threads = [&](const char* who, const bench::ProcessUse& use, const Window& in) {
    std::vector<bench::ThreadUse> list;
    for (const auto& [tid, t] : use.threads) list.push_back(t);
    std::ranges::sort(list, [](const auto& a, const auto& b) { return a.cpu_s > b.cpu_s; });
    for (const auto& t : list) {
      if (t.cpu_s <= 0.0 && t.wakeups_per_s < 1.0) continue;
      fmt::print("   {:7} {:16} {:7.3f} s/min {:8.1f} wake-ups/s\n", who, t.name,
                 per_minute(t.cpu_s, in), t.wakeups_per_s);
    }
  };
  threads("ours", w.self, w);
  threads("server", w.server, w);
  threads("feeder", w.feeder, w);
  if (facade_w) threads("facade", facade_w->self, *facade_w);
  fmt::print("\n");
}

void Bench::check_mount(const std::string& mount) {
  auto listener = bench::Listener::start(icecast_.port(), mount);
  if (!listener) throw std::runtime_error(listener.error());
  std::this_thread::sleep_for(3s);
  const auto body = (*listener)->body();
  listener->reset();
  std::span<const std::uint8_t> bytes(body);
  while (!bytes.empty() && !encoder::starts_on_frame_boundary(bytes)) bytes = bytes.subspan(1);
  const auto decoded = testkit::decode_mp3(bytes);
  const bool ok = decoded.info.bitrate == static_cast<int>(kBitrate) && decoded.frames() > 0 &&
                  decoded.info.vbr == MPG123_CBR;
  const std::string line = fmt::format(
      "mount {}: {} kbps, {} Hz, {:.1f} s decoded: {}", mount, decoded.info.bitrate, decoded.rate,
      decoded.rate ? double(decoded.frames()) / decoded.rate : 0.0, ok ? "ok" : "WRONG");
  fmt::print("   {}\n", line);
  summary_.push_back(line);
}

// A click played into the sink, heard by a listener of the first mount. Two points between
// split the time: a recorder of the monitor beside the engine, with the engine's fragments (from
// there on the time is ours), and a tap on the engine's encoder beside the sender (from there on
// it is the sender's, icecast2's and the listener's; icecast2 passes a source's bytes on in
// pieces of 1400, almost 90 ms at 128 kbps).
void Bench::latency(audio::AudioEngine& engine, const std::vector<icecast::SinkHandle>& senders) {
  Tap tap;
  audio::SetOutputs outputs;
  audio::OutputGroup group{
      *encoder::Mp3Encoder::create(kBitrate, audio::EngineSettings{}.sample_rate), {tap.feed()}};
  for (const auto& s : senders) group.feeds.push_back(s.feed());
  outputs.groups.push_back(std::move(group));
  engine.send(std::move(outputs));
  auto feeder = start_feeder(*server_, "clicks");
  auto recorder = start_child({"--probe", server_->address(), kSink + ".monitor"});
  auto listener = bench::Listener::start(icecast_.port(), "/bench1");
  if (!listener) throw std::runtime_error(listener.error());
  std::vector<std::int64_t> played, recorded;
  std::string played_text, recorded_text;
  const auto until = Clock::now() + 25s;
  while (Clock::now() < until) {
    pollfd p[2] = {{feeder->clicks_fd, POLLIN, 0}, {recorder->clicks_fd, POLLIN, 0}};
    if (::poll(p, 2, 100) <= 0) continue;
    if (p[0].revents) read_times(feeder->clicks_fd, played_text, played);
    if (p[1].revents) read_times(recorder->clicks_fd, recorded_text, recorded);
  }
  std::vector<std::int64_t> heard;
  for (const auto& h : (*listener)->clicks()) {
    heard.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(h.time_since_epoch()).count());
  }
  listener->reset();
  const auto delays = delays_s(played, heard);
  if (delays.empty()) {
    const std::string line = "capture -> listener latency: no click heard";
    fmt::print("   {}\n", line);
    summary_.push_back(line);
    target(1, "click played -> listener <= 0.15 s: no click heard", false);
    return;
  }
  const double median = delays[delays.size() / 2];
  std::string line = fmt::format(
      "click played -> listener: median {:.3f} s, {:.3f} to {:.3f} s over {} clicks "
      "(target <= 0.15: {})",
      median, delays.front(), delays.back(), delays.size(), verdict(median <= 0.15));
  const auto captured = delays_s(played, recorded, true);
  const auto onward = delays_s(recorded, heard);
  const auto encoded = delays_s(recorded, tap.clicks());
  const auto sent = delays_s(tap.clicks(), heard);
  const auto mid = [](const std::vector<double>& d) { return d.empty() ? NAN : d[d.size() / 2]; };
  line += fmt::format(
      "\n   click captured -> listener: median {:.3f} s: captured -> out of the encoder {:.3f} s, "
      "-> listener {:.3f} s (captured: when a recorder of the monitor with the same fragments "
      "has it, median {:+.3f} s from the time it plays)",
      mid(onward), mid(encoded), mid(sent), mid(captured));
  fmt::print("   {}\n\n", line);
  summary_.push_back(line);
  const double to_encoder = mid(encoded);
  target(
      1,
      fmt::format("click played -> listener {:.3f} s (<= 0.15 s), captured -> out of the encoder "
                  "{:.3f} s (<= 0.07 s)",
                  median, to_encoder),
      median <= 0.15 && to_encoder <= 0.07);
}

// A sender refused by the server waits out its back-off; it should hardly wake meanwhile.
void Bench::idle_sender() {
  auto handle =
      icecast::SinkHandle::spawn(spec("/refused", "wrong-password"), transport_, signals_);
  if (!handle) throw std::runtime_error("sender did not start");
  std::this_thread::sleep_for(1s);
  const auto before = bench::sample_process(::getpid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(6s);
  const auto use = bench::difference(before, bench::sample_process(::getpid()),
                                     std::chrono::duration<double>(Clock::now() - t0).count());
  for (const auto& [tid, t] : use.threads) {
    if (!t.name.starts_with("sink-")) continue;
    const std::string line = fmt::format("sender waiting out its back-off: {:.1f} wake-ups/s ({})",
                                         t.wakeups_per_s, verdict(t.wakeups_per_s <= 5.0));
    fmt::print("== {}\n\n", line);
    summary_.push_back(line);
  }
  std::vector<icecast::SinkHandle> list;
  list.push_back(std::move(*handle));
  icecast::stop_all(std::move(list));
}

// The idle engine beside nothing else: the sound server and icecast2 play no part in it.
void Bench::idle_engine() {
  fmt::print("== the engine started and idle (off air, the test tone, nothing changing)\n");
  const bench::IdleUse use = bench::measure_idle_engine(slice_ * rounds_, false);
  const std::string line =
      fmt::format("the engine idle, its own threads: {:.3f} % of a core, {:.1f} wake-ups/s",
                  use.percent, use.wakeups);
  fmt::print("   {}\n\n", line);
  summary_.push_back(line);
  target(
      5,
      fmt::format("engine idle: its threads {:.1f} wake-ups/s (<= {}), {:.3f} % of a core "
                  "(<= {} %)",
                  use.wakeups, bench::kIdleTargetWakeups, use.percent, bench::kIdleTargetPercent),
      use.wakeups <= bench::kIdleTargetWakeups && use.percent <= bench::kIdleTargetPercent);
}

int Bench::run() {
  server_ = SoundServer::start();
  server_->add_null_sink(kSink, "Bench", kFeedRate, 2);
  if (auto started = icecast_.start(); !started) throw std::runtime_error(started.error());
  inputs_.emplace(audio::pulse::make_host(server_->address()));
  const std::string server_name = server_->name();
  fmt::print(
      "broadcast bench: sound server {}; {:.0f} s per phase in {} rounds, {} kbps, engine rate "
      "{} Hz; figures are the medians of the rounds\n\n",
      server_name, slice_ * rounds_, rounds_, kBitrate, audio::EngineSettings{}.sample_rate);

  std::vector<LameSlice> lame;
  std::vector<Window> one, facade, four;
  for (int r = 0; r < rounds_; ++r) {
    lame.push_back(lame_alone());
    one.push_back(broadcast(1, r == 0));
    facade.push_back(through_facade(r == 0));
    four.push_back(broadcast(4, r == 0));
    fmt::print("-- round {}: LAME alone {:.3f}, 1 sender {:.3f}, 4 senders {:.3f} s/min\n\n", r + 1,
               lame.back().lame, process_per_minute(one.back()), process_per_minute(four.back()));
  }
  const auto of_lame = [&](double LameSlice::*member) {
    std::vector<double> values;
    for (const LameSlice& l : lame) values.push_back(l.*member);
    return values;
  };
  lame_s_ = median(of_lame(&LameSlice::lame));
  server_idle_ = median(of_lame(&LameSlice::server));
  feeder_idle_ = median(of_lame(&LameSlice::feeder));
  fmt::print("== LAME alone ({} kbps, {} Hz): {:.3f} s CPU per minute of audio; rounds {}\n",
             kBitrate, audio::EngineSettings{}.sample_rate, lame_s_,
             listed(of_lame(&LameSlice::lame)));
  fmt::print("   meanwhile, nothing recording: sound server {:.3f} s/min, feeder {:.3f} s/min\n\n",
             server_idle_, feeder_idle_);
  report("1 sender", one, &facade);
  report("4 senders", four);
  // Paired by round, so that a slow minute counts against both phases alike.
  std::vector<double> extras, threads;
  for (int r = 0; r < rounds_; ++r) {
    extras.push_back((process_per_minute(four[r]) - process_per_minute(one[r])) / 3.0);
    threads.push_back((senders_per_minute(four[r]) - senders_per_minute(one[r])) / 3.0);
  }
  const double per_extra = median(extras);
  const std::string extra = fmt::format(
      "each extra sender: {:.3f} s/min = {:.1f} % of LAME alone (target <= 3 %: {}); rounds {}",
      per_extra, 100.0 * per_extra / lame_s_, verdict(per_extra / lame_s_ <= 0.03), listed(extras));
  // The senders' threads alone: a few hundredths of a second a minute each, which the swing of
  // the whole process between rounds can hide.
  const std::string own = fmt::format(
      "each extra sender, its own thread: {:.3f} s/min = {:.1f} % of LAME alone; rounds {}",
      median(threads), 100.0 * median(threads) / lame_s_, listed(threads));
  const auto wakes = each(four, sender_wakeups);
  const double sender_wakes = median(wakes);
  const std::string woke =
      fmt::format("a sender of 4 woke at most {:.1f} times a second (target <= 10: {}); rounds {}",
                  sender_wakes, verdict(sender_wakes <= 10.0), listed(wakes));
  fmt::print("== {}\n   {}\n   {}\n\n", extra, own, woke);
  summary_.push_back(extra);
  summary_.push_back(own);
  summary_.push_back(woke);
  idle_sender();
  idle_engine();

  const double process = median_of(one, process_per_minute) / lame_s_;
  const double through = median_of(facade, process_per_minute) / lame_s_;
  const double processing = median_of(one, processing_per_minute) / lame_s_;
  const double server_extra = median_of(one, server_per_minute) - server_idle_;
  target(2,
         fmt::format("whole process with one target through the facade {:.2f} x LAME alone "
                     "(<= 1.15; the engine alone {:.2f} x), the processing thread {:.2f} x "
                     "(<= 1.15)",
                     through, process, processing),
         through <= 1.15 && processing <= 1.15);
  target(3,
         fmt::format("sound server's extra cost {:+.3f} s/min (<= 0.2) on {}", server_extra,
                     server_name),
         server_extra <= 0.2);
  target(4,
         fmt::format("each extra target {:.1f} % of LAME alone (<= 3 %), a sender's wake-ups "
                     "{:.1f}/s (<= 10)",
                     100.0 * per_extra / lame_s_, sender_wakes),
         per_extra / lame_s_ <= 0.03 && sender_wakes <= 10.0);

  const auto memory = bench::memory_bytes(::getpid());
  fmt::print("== summary (sound server {})\n", server_name);
  fmt::print(
      "   LAME alone {:.3f} s/min; 1 sender: process {:.2f} x, through the facade {:.2f} x, "
      "processing thread {:.2f} x, server {:+.3f} s/min; 4 senders: process {:.2f} x, server "
      "{:+.3f} s/min\n",
      lame_s_, process, through, processing, server_extra,
      median_of(four, process_per_minute) / lame_s_,
      median_of(four, server_per_minute) - server_idle_);
  fmt::print("   the bench's process at the end: RSS {:.1f} MiB, PSS {:.1f} MiB\n",
             double(memory.rss) / (1 << 20), double(memory.pss) / (1 << 20));
  for (const auto& line : summary_) fmt::print("   {}\n", line);
  fmt::print("== targets\n");
  std::ranges::stable_sort(targets_, {}, &std::pair<int, std::string>::first);
  for (const auto& [number, line] : targets_) fmt::print("   {}\n", line);
  return 0;
}

int rounds(int argc, char** argv) {
  const int n = argc > 2 ? std::atoi(argv[2]) : 3;
  return std::clamp(n, 1, 20);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--feed") return feed(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::string(argv[1]) == "--probe") return probe(argv[2], argv[3]);
  log::set_target_level("audio", log::Level::warn);
  log::set_target_level("core", log::Level::warn);
  log::set_target_level("inhibit", log::Level::warn);
  log::set_target_level("sink", log::Level::error);
  try {
    if (argc == 7 && std::string(argv[1]) == "--facade") {
      return facade(argv[2], argv[3], argv[4], argv[5], argv[6]);
    }
    return Bench(bench::seconds_asked(argc, argv, 2.0), rounds(argc, argv)).run();
  } catch (const std::exception& e) {
    fmt::print(stderr, "broadcast bench failed: {}\n", e.what());
    return 1;
  }
}
