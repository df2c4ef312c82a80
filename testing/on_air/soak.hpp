#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/engine/dudezodazoz.hpp"
#include "testing/icecast/icecast_server.hpp"

// What the long runs of an engine share: their length, what the process holds and whether it
// grew, the writes of "snapshot.json" and what a listener of the streams hears.
namespace korvale::testkit {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVALE_TESTKIT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVALE_TESTKIT_SANITIZED 1
#endif
#endif
#ifdef KORVALE_TESTKIT_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// KORVALE_SOAK_MINUTES, or 2 when it is unset: the CI run.
double soak_minutes();

// What the process holds. Under a sanitizer the memory compared is the live heap, not the
// resident set: AddressSanitizer keeps freed blocks in a quarantine of up to 256 MiB, so the
// resident set of a healthy run climbs until that is full.
struct Usage {
  int threads = 0;
  int fds = 0;
  long memory_kib = 0;
};
Usage usage_now();
// The process's threads and descriptors by name, for a failure message.
std::string holdings();
// Threads that only exist while a piece of work is under way; none may be left over.
int passing_threads();

// What the process holds after the warm-up, and the checks of later moments against it.
// One test thread.
class GrowthWatch {
 public:
  // Waits until no passing thread is left and, once there is a baseline, until the threads and
  // descriptors are back at or below it (the work of a reconnection may still be winding
  // down), then checks the memory. The first call takes the baseline. Reports through gtest.
  void settle();
  bool has_baseline() const { return baseline_.has_value(); }

 private:
  std::optional<Usage> baseline_;
  std::string baseline_holdings_;
};

// Polls a file (e.g. "snapshot.json") and notes each time it was written: a new file or a new
// time stamp.
class FileWrites {
 public:
  explicit FileWrites(std::filesystem::path file);
  ~FileWrites();
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;

  // Stops watching; the gaps between the writes seen.
  std::vector<std::chrono::steady_clock::duration> gaps();

 private:
  void run(const std::stop_token& stop);

  std::filesystem::path file_;
  std::vector<std::chrono::steady_clock::time_point> writes_;  // the thread's own until joined
  std::jthread thread_;
};

struct Stream {
  std::string mount;
  std::uint32_t kbps;
};

// The engine shows a connected sender for each of the streams.
bool all_connected(const engine::Dudezodazoz& engine, std::span<const Stream> streams);
// Every mount on the server and every sender connected, within `timeout` each.
void expect_all_back(const engine::Dudezodazoz& engine, const IcecastServer& server,
                     std::span<const Stream> streams, std::chrono::milliseconds timeout);

// About three seconds of every mount, heard at the same time: whole frames of the tone that
// decode without an error.
void expect_clean_streams(const IcecastServer& server, std::span<const Stream> streams);

}  // namespace korvale::testkit
