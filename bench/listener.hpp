#pragma once
#include <mpg123.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/util/handle.hpp"

namespace korvale::bench {

// Finds loud onsets (a sample above 0.2 after at least 300 ms without one) in interleaved audio.
class ClickDetector {
 public:
  // True when the samples hold an onset.
  bool feed(const float* samples, std::size_t count, long rate, int channels);

 private:
  std::size_t since_loud_ = 0;
};

// Decodes an MP3 stream piece by piece and tells which pieces completed a click.
class ClickDecoder {
 public:
  ClickDecoder();

  // True when the audio these bytes completed holds an onset.
  bool feed(std::span<const std::uint8_t> bytes);

 private:
  util::Handle<mpg123_handle, mpg123_delete> handle_;
  ClickDetector detector_;
  long rate_ = 0;
  int channels_ = 0;
  std::vector<unsigned char> out_;
};

// A listener of one mount on a loopback icecast2: keeps the stream's body and decodes it as it
// arrives, noting when each click (a loud onset after at least 300 ms of quiet) reached it.
// Owned by the benchmark's main thread; the reading runs on a thread of its own.
class Listener {
 public:
  using Time = std::chrono::steady_clock::time_point;

  static std::expected<std::unique_ptr<Listener>, std::string> start(std::uint16_t port,
                                                                     const std::string& mount);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The body received so far (the HTTP head removed).
  std::vector<std::uint8_t> body() const;
  std::vector<Time> clicks() const;

 private:
  explicit Listener(int fd) : fd_(fd) {}
  void run();

  int fd_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> body_;
  std::vector<Time> clicks_;
  std::jthread thread_;
};

}  // namespace korvale::bench
