/*
 * Turns host names and address literals into socket addresses, opens TCP connections within a time
 * limit and wraps the calls made on an open connection. A connection starts on a non-blocking
 * socket so that the wait can be bounded, then becomes blocking, which the read and write limits
 * rely on. The stream owns its descriptor and a shutdown handle owns a duplicate, so another
 * thread can end the connection without touching the stream. Failures come back as values; only
 * those of shutdown are dropped.
 */
#include "core/net/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "core/util/handle.hpp"

namespace korvale::net {

namespace {

using Clock = std::chrono::steady_clock;

// Without a limit the timeval stays zero, which the kernel reads as no timeout. A limit is split
// into seconds and the rest: 1500 ms is 1'500'000 µs, so tv_sec is 1 and tv_usec 500'000. Zero and
// negative limits become 1 µs.
std::expected<void, IoError> set_timeout(int fd, int option,
                                         std::optional<std::chrono::milliseconds> limit) {
  timeval tv{};
  if (limit) {
    // A zero timeval would mean "no limit"; the smallest real limit is 1 µs.
    const auto us = std::max<long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(*limit).count(), 1);
    tv.tv_sec = static_cast<time_t>(us / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  }
  if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

// Reads the flags first so that only O_NONBLOCK changes and the other status flags survive.
std::expected<void, IoError> set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return std::unexpected(IoError::from_errno(errno));
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (fcntl(fd, F_SETFL, wanted) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

// Waits for a non-blocking connect to finish; the socket's pending error is its outcome.
std::expected<void, IoError> finish_connect(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Worked out anew on each pass, so a signal that interrupts poll does not extend the deadline.
    // The cast drops fractions: less than 1 ms left counts as timed out. The check below also
    // keeps a passed deadline from reaching poll as a negative value, which would mean waiting
    // without end.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(IoError::from_errno(ETIMEDOUT));
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (ready == 0) return std::unexpected(IoError::from_errno(ETIMEDOUT));
    // Poll wakes for a failed connect too. SO_ERROR tells the outcomes apart: 0 is connected,
    // anything else is the errno of the failure.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return std::unexpected(IoError::from_errno(error));
    return {};
  }
}

}  // namespace

// The text is copied because inet_pton needs a terminated string. Whatever is neither form gives
// nullopt, such as a host name or a bracketed "[::1]"; parse_server_name uses this to tell
// addresses from names.
std::optional<SocketAddress> SocketAddress::parse(std::string_view ip, std::uint16_t port) {
  SocketAddress a;
  const std::string text(ip);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
    return a;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.length = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

Resolver system_resolver() {
  return [](const std::string& host,
            std::uint16_t port) -> std::expected<std::vector<SocketAddress>, std::string> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
      // EAI_SYSTEM only says that the reason is in errno; the other codes have texts of their own.
      return std::unexpected(rc == EAI_SYSTEM ? IoError::from_errno(errno).text
                                              : std::string(gai_strerror(rc)));
    }
    const util::Handle<addrinfo, freeaddrinfo> found(list);
    std::vector<SocketAddress> addresses;
    for (const addrinfo* i = found.get(); i != nullptr; i = i->ai_next) {
      if (i->ai_addrlen > sizeof(sockaddr_storage)) continue;
      SocketAddress a;
      std::memcpy(&a.storage, i->ai_addr, i->ai_addrlen);
      a.length = i->ai_addrlen;
      addresses.push_back(a);
    }
    return addresses;
  };
}

// Shutdown acts on the connection, not on this descriptor alone, so a recv blocked on the stream's
// own descriptor wakes up.
void ShutdownHandle::shutdown() const {
  if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

std::expected<void, IoError> TcpStream::set_read_timeout(
    std::optional<std::chrono::milliseconds> limit) {
  return set_timeout(fd_.get(), SO_RCVTIMEO, limit);
}

std::expected<void, IoError> TcpStream::set_write_timeout(
    std::optional<std::chrono::milliseconds> limit) {
  return set_timeout(fd_.get(), SO_SNDTIMEO, limit);
}

std::expected<void, IoError> TcpStream::set_nodelay(bool on) {
  const int value = on ? 1 : 0;
  if (setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

std::expected<void, IoError> TcpStream::set_send_buffer(std::size_t bytes) {
  // Linux doubles the size it is given (the other half is room for its bookkeeping) and reports
  // the doubled value; asking for half makes the buffer the size wanted.
  const int value = static_cast<int>(std::min<std::size_t>((bytes + 1) / 2, 1 << 30));
  if (setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &value, sizeof value) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

// Zero would select the system's default instead of a limit, so the value is kept between 1 ms and
// the largest int.
std::expected<void, IoError> TcpStream::set_unacknowledged_limit(std::chrono::milliseconds limit) {
  const auto value = static_cast<unsigned>(std::clamp<std::chrono::milliseconds::rep>(
      limit.count(), 1, std::numeric_limits<int>::max()));
  if (setsockopt(fd_.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &value, sizeof value) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return {};
}

// One recv without a retry: an interrupted call or an expired read limit reaches the caller as an
// error.
std::expected<std::size_t, IoError> TcpStream::read(std::span<std::uint8_t> buffer) {
  const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
  if (n < 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<std::size_t>(n);
}

// May take fewer bytes than given; the caller has to send the rest.
std::expected<std::size_t, IoError> TcpStream::write(std::span<const std::uint8_t> bytes) {
  const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n < 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<std::size_t>(n);
}

void TcpStream::shutdown() {
  if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

// The duplicate stays valid after the stream closes its own descriptor, so a late shutdown does
// not hit another socket that was given the old number. Until the duplicate is closed too, closing
// the stream alone does not end the connection.
std::expected<ShutdownHandle, IoError> TcpStream::shutdown_handle() const {
  const int copy = fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(IoError::from_errno(errno));
  return ShutdownHandle(copy);
}

std::expected<TcpStream, IoError> connect_address(const SocketAddress& address,
                                                  std::chrono::milliseconds timeout) {
  const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  // The stream owns the descriptor from here on, so the early returns below close it.
  TcpStream stream(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(IoError::from_errno(errno));
    if (auto done = finish_connect(fd, timeout); !done) return std::unexpected(done.error());
  }
  if (auto blocking = set_blocking(fd, true); !blocking) {
    return std::unexpected(blocking.error());
  }
  return stream;
}

}  // namespace korvale::net
