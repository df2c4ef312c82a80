/*
 * Tunnels CONNECT requests to loopback ports with blocking sockets and poll. One thread accepts
 * clients and starts a thread for each, which reads the request head, looks up the route, connects
 * to its port and copies bytes both ways. The read end of one pipe sits in every poll, so a single
 * byte written by the destructor stops all threads. The routes do not change after construction
 * and are read without a lock; the request list is guarded by mutex_.
 */
#include "testing/tcp/connect_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace korvale::testkit {
namespace {

constexpr int kHeadWaitMs = 30'000;
constexpr std::size_t kMaxHead = 16 * 1024;

// Loops because send may take only part of the data; an empty buffer counts as sent. MSG_NOSIGNAL
// turns a closed peer into an error instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const long n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_all(int fd, const std::string& text) { return send_all(fd, text.data(), text.size()); }

// Gives a connected socket that the caller must close, or -1.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy(std::map<std::string, std::uint16_t> routes)
    : routes_(std::move(routes)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one and getsockname reads it back. The
  // socket already listens when the constructor returns, so clients can connect at once.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("the proxy cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, since the thread polls both the listener and the pipe.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  // The pipe is never read: once written, every thread's poll sees it.
  (void)!::write(wake_[1], "x", 1);
  // The acceptor goes first because it adds to threads_; once it has ended, the loop below sees
  // every client thread. The descriptors are closed only after all joins, as the threads still
  // poll them.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ConnectProxy::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    // The stop is looked at before the listener, so no client is taken once it was signalled.
    if (p[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Owns the client socket and closes it on each way out.
void ConnectProxy::serve(int client) {
  // The request's head, as far as it came before the stop or the limit.
  std::string head;
  char buffer[16 * 1024];
  // The size is checked before each read, so the head can reach 32767 bytes: 16383 held plus a
  // full buffer. The time limit applies to each wait, not to the whole head.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    pollfd p[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, kHeadWaitMs) <= 0 || p[1].revents != 0) break;
    const long n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const auto end = head.find("\r\n\r\n");
  // An incomplete head is neither answered nor recorded.
  if (end == std::string::npos) {
    ::close(client);
    return;
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(line);
  }
  const auto first = line.find(' ');
  // For "CONNECT host:443 HTTP/1.1" first is 7 and second is 16, which makes the target the 8
  // characters "host:443". A line without a space leaves the target empty and is refused below.
  const auto second = line.find(' ', first + 1);
  const std::string method = line.substr(0, first);
  const std::string target =
      first == std::string::npos ? std::string() : line.substr(first + 1, second - first - 1);
  const auto route = routes_.find(target);
  if (method != "CONNECT" || route == routes_.end()) {
    send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  const int upstream = connect_loopback(route->second);
  if (upstream < 0) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  // Bytes the client sent right behind its head were already read into it, so they must go
  // upstream before the copying starts or they would be lost.
  const std::string early = head.substr(end + 4);
  if (!send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") ||
      !send_all(upstream, early)) {
    ::close(upstream);
    ::close(client);
    return;
  }
  // Both directions until each has ended; an end is passed on as a half close.
  int from[2] = {client, upstream};
  int to[2] = {upstream, client};
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    // poll skips negative descriptors; a side that has ended would otherwise report its end again
    // and again and keep the loop spinning.
    pollfd p[3] = {{open[0] ? from[0] : -1, POLLIN, 0},
                   {open[1] ? from[1] : -1, POLLIN, 0},
                   {wake_[0], POLLIN, 0}};
    if (::poll(p, 3, -1) < 0) continue;
    if (p[2].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || p[i].revents == 0) continue;
      const long n = ::recv(from[i], buffer, sizeof buffer, 0);
      // A failed send ends the direction just like the end of the input; the other direction goes
      // on.
      if (n > 0 && send_all(to[i], buffer, static_cast<std::size_t>(n))) continue;
      open[i] = false;
      ::shutdown(to[i], SHUT_WR);
    }
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace korvale::testkit
