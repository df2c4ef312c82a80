// The whole-process cost of a broadcast, side by side with LAME alone: a private PulseAudio
// daemon with a null sink, a feeder (this program, run as a child) playing 48 kHz stereo into it,
// a private icecast2, and the audio engine recording the sink's monitor with the default
// processing into 1, then 4 senders of 128 kbps. CPU times come from /proc.
//   broadcast_bench [SECONDS]   each measured phase lasts SECONDS (default 60, or
//                               KORVALE_BENCH_SECONDS)
//   broadcast_bench --feed SERVER SINK programme|clicks   the feeder
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/listener.hpp"
#include "bench/proc_stats.hpp"
#include "core/audio/audio_engine.hpp"
#include "core/audio/inputs.hpp"
#include "core/audio/pulse/host.hpp"
#include "core/encoder/lame.hpp"
#include "core/encoder/mp3frame.hpp"
#include "core/icecast/sink_handle.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/log/log.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/mp3/decode.hpp"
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

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The feeder: plays into the sink until killed, as an ordinary player would (the library's
// default buffering). In "clicks" mode it plays silence with a 20 ms burst every second and
// prints, for each, the monotonic time in ns at which the server plays it.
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
  Programme programme(kFeedRate);
  std::vector<float> block;
  std::vector<std::int16_t> pcm(2 * kBlock);
  for (std::uint64_t frame = 0;; frame += kBlock) {
    block.clear();
    std::optional<std::size_t> onset;
    if (clicks) {
      for (std::size_t i = 0; i < kBlock; ++i) {
        const std::uint64_t at = (frame + i) % kFeedRate;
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

// A running feeder; `clicks_fd` reads its click times in clicks mode.
struct Feeder {
  pid_t pid = -1;
  int clicks_fd = -1;

  Feeder() = default;
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;
  ~Feeder() {
    if (pid > 0) testkit::process::terminate(pid, 500);
    if (clicks_fd >= 0) ::close(clicks_fd);
  }
};

std::unique_ptr<Feeder> start_feeder(const testkit::PulseServer& pulse, const std::string& mode) {
  auto feeder = std::make_unique<Feeder>();
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
  testkit::process::Spawn spec;
  spec.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--feed", pulse.server(),
               kSink, mode};
  spec.out = fds[1];
  spec.err = 2;
  auto pid = testkit::process::spawn(spec);
  ::close(fds[1]);
  if (!pid) throw std::runtime_error("feeder: " + pid.error());
  feeder->pid = *pid;
  feeder->clicks_fd = fds[0];
  return feeder;
}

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

class Bench {
 public:
  explicit Bench(double seconds) : seconds_(seconds) {}
  int run();

 private:
  struct Samples {
    bench::ProcessSample self, server, feeder;
    Clock::time_point at;
  };
  Samples sample(const Feeder& feeder) const {
    return {bench::sample_process(::getpid()), bench::sample_process(pulse_->pid()),
            bench::sample_process(feeder.pid), Clock::now()};
  }
  static Window between(const Samples& a, const Samples& b) {
    const double s = std::chrono::duration<double>(b.at - a.at).count();
    return {bench::difference(a.self, b.self, s), bench::difference(a.server, b.server, s),
            bench::difference(a.feeder, b.feeder, s), s};
  }
  double per_minute(double cpu_s, const Window& w) const { return cpu_s * 60.0 / w.seconds; }

  void lame_alone();
  icecast::SinkSpec spec(const std::string& mount, const std::string& password) const;
  std::unique_ptr<audio::AudioEngine> start_engine(std::vector<icecast::SinkHandle>& senders);
  Window broadcast(std::size_t senders, bool check_mounts);
  void report(const std::string& title, const Window& w) const;
  void check_mount(const std::string& mount);
  void latency();
  void idle_sender();

  double seconds_;
  std::unique_ptr<testkit::PulseServer> pulse_;
  testkit::IcecastServer icecast_;
  std::shared_ptr<const icecast::SourceTransport> transport_ =
      std::make_shared<const icecast::SourceTransport>(nullptr);
  std::shared_ptr<api::Signals> signals_ = std::make_shared<api::Signals>();
  std::optional<audio::Inputs> inputs_;
  double lame_s_ = 0.0;  // per minute
  double server_idle_ = 0.0;
  double feeder_idle_ = 0.0;
  std::vector<std::string> summary_;
};

void Bench::lame_alone() {
  const std::uint32_t rate = audio::EngineSettings{}.sample_rate;
  Programme programme(rate);
  std::vector<float> audio;
  programme.render(static_cast<std::size_t>(seconds_ * rate), audio);
  auto feeder = start_feeder(*pulse_, "programme");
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
  std::this_thread::sleep_until(before.at + std::chrono::duration<double>(seconds_));
  const Window w = between(before, sample(*feeder));
  lame_s_ = lame * 60.0 / seconds_;
  server_idle_ = per_minute(w.server.cpu_s, w);
  feeder_idle_ = per_minute(w.feeder.cpu_s, w);
  fmt::print("== LAME alone ({} kbps, {} Hz): {:.3f} s CPU per minute of audio\n", kBitrate, rate,
             lame_s_);
  fmt::print("   meanwhile, nothing recording: sound server {:.3f} s/min, feeder {:.3f} s/min\n\n",
             server_idle_, feeder_idle_);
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
  auto [levels, levels_rx] = audio::make_levels_channel();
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

Window Bench::broadcast(std::size_t count, bool check_mounts) {
  std::vector<icecast::SinkHandle> senders;
  for (std::size_t i = 1; i <= count; ++i) {
    auto handle = icecast::SinkHandle::spawn(
        spec(fmt::format("/bench{}", i), icecast_.options().source_password), transport_, signals_);
    if (!handle) throw std::runtime_error("sender did not start");
    senders.push_back(std::move(*handle));
  }
  auto feeder = start_feeder(*pulse_, "programme");
  auto engine = start_engine(senders);
  std::this_thread::sleep_for(kWarmUp);
  const Samples before = sample(*feeder);
  std::this_thread::sleep_until(before.at + std::chrono::duration<double>(seconds_));
  const Window w = between(before, sample(*feeder));
  if (check_mounts) {
    for (const auto& s : senders) check_mount(s.spec().request.mount);
  }
  if (count == 1) {
    feeder.reset();  // the clicks play alone
    latency();
  }
  engine->shutdown();
  icecast::stop_all(std::move(senders));
  return w;
}

void Bench::report(const std::string& title, const Window& w) const {
  const double self = per_minute(w.self.cpu_s, w);
  const double server_extra = per_minute(w.server.cpu_s, w) - server_idle_;
  fmt::print("== {}\n", title);
  fmt::print("   process {:.3f} s/min = {:.2f} x LAME alone (target <= 1.15: {})\n", self,
             self / lame_s_, verdict(self / lame_s_ <= 1.15));
  fmt::print("   sound server {:.3f} s/min, {:+.3f} s/min above idle (target <= 0.1: {})\n",
             per_minute(w.server.cpu_s, w), server_extra, verdict(server_extra <= 0.1));
  fmt::print("   feeder {:.3f} s/min ({:+.3f} above idle)\n", per_minute(w.feeder.cpu_s, w),
             per_minute(w.feeder.cpu_s, w) - feeder_idle_);
  const auto threads = [&](const char* who, const bench::ProcessUse& use) {
    std::vector<bench::ThreadUse> list;
    for (const auto& [tid, t] : use.threads) list.push_back(t);
    std::ranges::sort(list, [](const auto& a, const auto& b) { return a.cpu_s > b.cpu_s; });
    for (const auto& t : list) {
      if (t.cpu_s <= 0.0 && t.wakeups_per_s < 1.0) continue;
      fmt::print("   {:7} {:16} {:7.3f} s/min {:8.1f} wake-ups/s\n", who, t.name,
                 per_minute(t.cpu_s, w), t.wakeups_per_s);
    }
  };
  threads("ours", w.self);
  threads("server", w.server);
  threads("feeder", w.feeder);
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

// A click played into the sink, heard by a listener of the first mount.
void Bench::latency() {
  auto feeder = start_feeder(*pulse_, "clicks");
  auto listener = bench::Listener::start(icecast_.port(), "/bench1");
  if (!listener) throw std::runtime_error(listener.error());
  std::vector<std::int64_t> played;
  std::string pending;
  const auto until = Clock::now() + 12s;
  while (Clock::now() < until) {
    pollfd p{feeder->clicks_fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(feeder->clicks_fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      played.push_back(std::stoll(pending.substr(0, nl)));
      pending.erase(0, nl + 1);
    }
  }
  const auto heard = (*listener)->clicks();
  listener->reset();
  // Each click heard pairs with the last one played before it; the first seconds (the server's
  // burst to a new listener) are skipped.
  std::vector<double> delays;
  for (const auto& h : heard) {
    const std::int64_t at =
        std::chrono::duration_cast<std::chrono::nanoseconds>(h.time_since_epoch()).count();
    std::optional<std::int64_t> source;
    for (const auto p : played) {
      if (p <= at) source = p;
    }
    if (source && source != played.front()) delays.push_back(double(at - *source) / 1e9);
  }
  if (delays.empty()) {
    const std::string line = "capture -> listener latency: no click heard";
    fmt::print("   {}\n", line);
    summary_.push_back(line);
    return;
  }
  std::ranges::sort(delays);
  const double median = delays[delays.size() / 2];
  const std::string line = fmt::format(
      "click played -> listener: median {:.3f} s, {:.3f} to {:.3f} s over {} clicks "
      "(target <= 0.13: {})",
      median, delays.front(), delays.back(), delays.size(), verdict(median <= 0.13));
  fmt::print("   {}\n\n", line);
  summary_.push_back(line);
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

int Bench::run() {
  auto pulse = testkit::PulseServer::start();
  if (!pulse) throw std::runtime_error("PulseAudio: " + pulse.error());
  pulse_ = std::move(*pulse);
  if (auto sink = pulse_->add_null_sink(kSink, "Bench", kFeedRate, 2); !sink) {
    throw std::runtime_error(sink.error());
  }
  if (auto started = icecast_.start(); !started) throw std::runtime_error(started.error());
  inputs_.emplace(audio::pulse::make_host(pulse_->server()));
  fmt::print("broadcast bench: {:.0f} s per phase, {} kbps, engine rate {} Hz\n\n", seconds_,
             kBitrate, audio::EngineSettings{}.sample_rate);

  lame_alone();
  const Window one = broadcast(1, false);
  report("1 sender", one);
  const Window four = broadcast(4, true);
  report("4 senders", four);
  const double per_extra =
      (per_minute(four.self.cpu_s, four) - per_minute(one.self.cpu_s, one)) / 3.0;
  const std::string extra =
      fmt::format("each extra sender: {:.3f} s/min = {:.1f} % of LAME alone (target <= 3 %: {})",
                  per_extra, 100.0 * per_extra / lame_s_, verdict(per_extra / lame_s_ <= 0.03));
  fmt::print("== {}\n\n", extra);
  summary_.push_back(extra);
  idle_sender();

  fmt::print("== summary\n");
  fmt::print(
      "   LAME alone {:.3f} s/min; 1 sender: process {:.2f} x, server {:+.3f} s/min; "
      "4 senders: process {:.2f} x, server {:+.3f} s/min\n",
      lame_s_, per_minute(one.self.cpu_s, one) / lame_s_,
      per_minute(one.server.cpu_s, one) - server_idle_, per_minute(four.self.cpu_s, four) / lame_s_,
      per_minute(four.server.cpu_s, four) - server_idle_);
  for (const auto& line : summary_) fmt::print("   {}\n", line);
  return 0;
}

double phase_seconds(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : std::getenv("KORVALE_BENCH_SECONDS");
  if (!text) return 60.0;
  const double s = std::atof(text);
  return s >= 2.0 ? s : 60.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--feed") return feed(argv[2], argv[3], argv[4]);
  log::set_target_level("audio", log::Level::warn);
  log::set_target_level("sink", log::Level::error);
  try {
    return Bench(phase_seconds(argc, argv)).run();
  } catch (const std::exception& e) {
    fmt::print(stderr, "broadcast bench failed: {}\n", e.what());
    return 1;
  }
}
