/*
 * Receives an audio stream over HTTP on a thread of its own, keeps its bytes and notes when data
 * holding a click arrived. Listener::start() connects and sends the request; run() strips the
 * response head and hands the rest to its ClickDecoder, which passes the decoded floats to a
 * ClickDetector. The decoder belongs to the reading thread alone, while body_ and clicks_ are
 * shared with callers and touched under mutex_.
 */
#include "bench/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <stdexcept>
#include <string_view>

namespace korvale::bench {

// since_loud_ lives on between calls, so a quiet stretch may span several pieces. It counts
// frames, judged by their first channel, and starts at 0: at 44100 Hz a click within the first
// 13230 frames is not reported.
bool ClickDetector::feed(const float* samples, std::size_t count, long rate, int channels) {
  bool found = false;
  const auto step = static_cast<std::size_t>(channels);
  const std::size_t quiet_needed = static_cast<std::size_t>(rate) * 3 / 10;
  for (std::size_t i = 0; i + step <= count; i += step) {
    if (std::fabs(samples[i]) > 0.2f) {
      found |= since_loud_ >= quiet_needed;
      since_loud_ = 0;
    } else {
      ++since_loud_;
    }
  }
  return found;
}

ClickDecoder::ClickDecoder() : handle_(mpg123_new(nullptr, nullptr)), out_(1 << 16) {
  if (!handle_) throw std::runtime_error("mpg123_new failed");
  // Clearing all formats first leaves only the float ones added below, which feed() relies on when
  // it casts out_ to float.
  mpg123_format_none(handle_.get());
  for (long rate : {32000L, 44100L, 48000L}) {
    mpg123_format(handle_.get(), rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  mpg123_open_feed(handle_.get());
}

bool ClickDecoder::feed(std::span<const std::uint8_t> bytes) {
  bool click = false;
  std::size_t done = 0;
  int rc =
      mpg123_decode(handle_.get(), bytes.data(), bytes.size(), out_.data(), out_.size(), &done);
  // One piece may decode to more than out_ holds, so decoding goes on without new input until
  // mpg123 wants more or fails. A new format must be read before its samples reach the detector.
  for (;;) {
    if (rc == MPG123_NEW_FORMAT) {
      int encoding = 0;
      mpg123_getformat(handle_.get(), &rate_, &channels_, &encoding);
    }
    if (done > 0 && channels_ > 0) {
      click |= detector_.feed(reinterpret_cast<const float*>(out_.data()), done / sizeof(float),
                              rate_, channels_);
    }
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
    rc = mpg123_decode(handle_.get(), nullptr, 0, out_.data(), out_.size(), &done);
  }
  return click;
}

std::expected<std::unique_ptr<Listener>, std::string> Listener::start(std::uint16_t port,
                                                                      const std::string& mount) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket failed"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::unexpected(std::string("connect failed"));
  }
  const std::string request = "GET " + mount + " HTTP/1.0\r\nUser-Agent: bench-listener\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::unique_ptr<Listener> listener(new Listener(fd));
  listener->thread_ = std::jthread([l = listener.get()] { l->run(); });
  return listener;
}

// The 50 ms poll timeout lets run() notice stop_ even when no data comes. The socket is closed
// after the join, so the thread cannot read from a closed descriptor.
Listener::~Listener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

std::vector<std::uint8_t> Listener::body() const {
  std::lock_guard held(mutex_);
  return body_;
}

std::vector<Listener::Time> Listener::clicks() const {
  std::lock_guard held(mutex_);
  return clicks_;
}

void Listener::run() {
  ClickDecoder decoder;
  std::string head;
  bool in_body = false;
  char buf[16384];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    // Taken before decoding, so that decoding time does not delay the noted arrival.
    const auto arrived = std::chrono::steady_clock::now();
    std::string_view data(buf, static_cast<std::size_t>(n));
    if (!in_body) {
      // The head may be split over several reads or share one with the first audio bytes, so it is
      // gathered up to the blank line.
      head.append(data);
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      in_body = true;
      data = std::string_view(head).substr(end + 4);
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    {
      std::lock_guard held(mutex_);
      body_.insert(body_.end(), bytes.begin(), bytes.end());
    }
    if (decoder.feed(bytes)) {
      std::lock_guard held(mutex_);
      clicks_.push_back(arrived);
    }
  }
}

}  // namespace korvale::bench
