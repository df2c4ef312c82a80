/*
 * Gives a long streaming test its measurements and checks. GrowthWatch takes a baseline of
 * threads, descriptors and memory on its first settle() and holds later calls to it. FileWrites
 * polls a file from a thread of its own and yields the times between writes. The stream checks
 * listen at the server and ask the engine for its sinks' states. GrowthWatch and the expect
 * functions report through gtest; the others return values.
 */
#include "testing/on_air/soak.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <future>

#ifdef KORVALE_TESTKIT_SANITIZED
// Both sanitizer runtimes have it; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "core/encoder/mp3frame.hpp"
#include "testing/eventually.hpp"
#include "testing/mp3/decode.hpp"
#include "testing/on_air/on_air.hpp"
#include "testing/threads.hpp"

namespace korvale::testkit {
namespace {

using namespace std::chrono_literals;

// A restart's reconnections on a loaded sanitizer build may take many seconds.
constexpr auto kSettleLimit = 90s;

// settle() waits until no thread of these names runs, so that they do not count as growth.
constexpr std::string_view kPassingThreads[] = {"sink-join", "keychain", "sleep-inhibit"};

// For /proc/self/fd the count includes the descriptor that the iteration itself opens, in the
// baseline and in later readings alike.
int entries_of(const std::filesystem::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

double soak_minutes() {
  const char* text = std::getenv("KORVALE_SOAK_MINUTES");
  // Text that is not a number reads as 0 and so gives 2 minutes, like an unset, zero or negative
  // value; "0.5" gives half a minute.
  const double minutes = text ? std::atof(text) : 0.0;
  return minutes > 0.0 ? minutes : 2.0;
}

Usage usage_now() {
  Usage u{.threads = entries_of("/proc/self/task"), .fds = entries_of("/proc/self/fd")};
#ifdef KORVALE_TESTKIT_SANITIZED
  u.memory_kib = static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> u.memory_kib;
      break;
    }
    status.ignore(1 << 12, '\n');
  }
#endif
  return u;
}

std::string holdings() {
  std::string out = "threads:";
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out += " " + name;
  }
  out += "\nfds:";
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // With an error code, a descriptor closed since it was listed gives an empty path instead of
    // an exception.
    out += " " + std::filesystem::read_symlink(e.path(), ec).string();
  }
  return out;
}

int passing_threads() {
  int n = 0;
  for (auto name : kPassingThreads) n += threads_named(name);
  return n;
}

void GrowthWatch::settle() {
  const auto settled = [&] {
    const auto u = usage_now();
    return passing_threads() == 0 &&
           (!baseline_ || (u.threads <= baseline_->threads && u.fds <= baseline_->fds));
  };
  EXPECT_TRUE(eventually(settled, kSettleLimit, 50ms))
      << "baseline " << (baseline_ ? baseline_->threads : 0) << " threads, "
      << (baseline_ ? baseline_->fds : 0) << " fds; passing threads " << passing_threads() << "\n"
      << holdings() << "\nat the baseline:\n"
      << baseline_holdings_;
  const auto u = usage_now();
  if (!baseline_) {
    baseline_ = u;
    baseline_holdings_ = holdings();
    return;
  }
  // Allocators keep what they got, and the sanitizers' bookkeeping grows with the history it
  // keeps; a leak on every reconnection grows far past this.
  const long margin_kib = kSanitized ? 96 * 1024 : 48 * 1024;
  // With a baseline of 100000 KiB, a build without sanitizers may reach 149152 KiB.
  EXPECT_LE(u.memory_kib, baseline_->memory_kib + margin_kib)
      << (kSanitized ? "the live heap" : "RSS") << " grew from " << baseline_->memory_kib << " KiB";
}

FileWrites::FileWrites(std::filesystem::path file)
    : file_(std::move(file)), thread_([this](std::stop_token stop) { run(stop); }) {}

FileWrites::~FileWrites() = default;

std::vector<std::chrono::steady_clock::duration> FileWrites::gaps() {
  thread_.request_stop();
  // Once the thread has ended, writes_ can be read without a lock. Writes at 0, 3 and 7 seconds
  // give gaps of 3 and 4; fewer than two writes give none.
  if (thread_.joinable()) thread_.join();
  std::vector<std::chrono::steady_clock::duration> out;
  for (std::size_t i = 1; i < writes_.size(); ++i) out.push_back(writes_[i] - writes_[i - 1]);
  return out;
}

void FileWrites::run(const std::stop_token& stop) {
  std::optional<std::pair<ino_t, std::int64_t>> last;
  while (!stop.stop_requested()) {
    struct stat st {};
    if (::stat(file_.c_str(), &st) == 0) {
      // The inode reveals a file replaced by a rename even if the times match. The first sighting
      // is only the starting point, and changes between two polls count as one write.
      const std::pair<ino_t, std::int64_t> seen{
          st.st_ino,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
      if (last && *last != seen) writes_.push_back(std::chrono::steady_clock::now());
      last = seen;
    }
    std::this_thread::sleep_for(10ms);
  }
}

void expect_clean_streams(const IcecastServer& server, std::span<const Stream> streams) {
  std::vector<std::future<void>> listeners;
  for (const auto& s : streams) {
    listeners.push_back(std::async(std::launch::async, [&server, s] {
      // gtest keeps traces per thread, so the mount is named inside the listener's own.
      SCOPED_TRACE(s.mount);
      // Three seconds of audio, 48000 bytes at 128 kbps: expect_tone() needs more than two.
      const auto received = server.listen(s.mount, s.kbps * 1000 / 8 * 3);
      ASSERT_TRUE(received) << server.log_text();
      auto bytes =
          std::span(reinterpret_cast<const std::uint8_t*>(received->data()), received->size());
      while (bytes.size() > 4 && !encoder::starts_on_frame_boundary(bytes)) {
        bytes = bytes.subspan(1);
      }
      EXPECT_TRUE(decode_mp3(bytes).clean);
      expect_tone(*received, s.kbps);
    }));
  }
  for (auto& l : listeners) l.get();
}

bool all_connected(const engine::Dudezodazoz& engine, std::span<const Stream> streams) {
  const auto shown = engine.snapshot();
  // all_of holds for an empty list, so the size check is what rejects an engine whose sinks are
  // not there yet.
  return shown.sinks.size() == streams.size() &&
         std::ranges::all_of(shown.sinks, [](const api::SinkStatus& s) {
           return s.state == api::SinkState::Connected;
         });
}

void expect_all_back(const engine::Dudezodazoz& engine, const IcecastServer& server,
                     std::span<const Stream> streams, std::chrono::milliseconds timeout) {
  // The waits run one after another, each with the full timeout: three streams at 10 s may take
  // about 40 s in all.
  for (const auto& s : streams) {
    EXPECT_TRUE(server.wait_for_mount(s.mount, true, timeout)) << s.mount << server.log_text();
  }
  EXPECT_TRUE(eventually([&] { return all_connected(engine, streams); }, timeout, 50ms));
}

}  // namespace korvale::testkit
