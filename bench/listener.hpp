#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvale::bench {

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
