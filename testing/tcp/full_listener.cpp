/*
 * Makes a loopback listener that accepts nobody and whose queue is full, so that further
 * connection attempts get no answer. The constructor opens connections until one stays pending,
 * and all of them are kept open until the destructor, because they are what fills the queue.
 */
#include "testing/tcp/full_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvale::testkit {

namespace {

// A non-blocking connect; true when the handshake completed within the wait.
bool connects(int fd, const sockaddr_in& address, int wait_ms) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  // A pending connect reports its end as writable; a timeout makes poll return 0.
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, wait_ms) == 1;
}

}  // namespace

FullListener::FullListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 0) != 0) {
    throw std::runtime_error("cannot make the listener");
  }
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Linux keeps backlog + 1 connections queued and then drops further SYNs.
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    fillers_.push_back(fd);
    // With the backlog of 0 the first connection completes and the second stays pending for 200
    // ms, which ends the loop.
    if (!connects(fd, address, 200)) return;
  }
  throw std::runtime_error("the accept queue never filled");
}

FullListener::~FullListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

}  // namespace korvale::testkit
