#pragma once
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/io_error.hpp"
#include "core/util/unique_fd.hpp"

namespace korvale::net {

// One resolved socket address (IPv4 or IPv6, port included).
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  static std::optional<SocketAddress> parse(std::string_view ip, std::uint16_t port);
};

// Resolves (host, port) into addresses in the resolver's order, or the resolver's description of
// the failure. Injectable so that tests never depend on real name resolution.
using Resolver = std::function<std::expected<std::vector<SocketAddress>, std::string>(
    const std::string& host, std::uint16_t port)>;
Resolver system_resolver();  // getaddrinfo; an address literal resolves to itself

// Lets another thread end every blocked operation on a connection: it shuts down a duplicate of
// the connection's socket. Owns the duplicate; shutdown() is safe from any thread.
class ShutdownHandle {
 public:
  explicit ShutdownHandle(int fd) : fd_(fd) {}

  void shutdown() const;  // both directions; failures ignored

 private:
  util::UniqueFd fd_;
};

// A connected, blocking TCP socket. Owned by one thread; closed when destroyed.
class TcpStream {
 public:
  explicit TcpStream(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }

  // nullopt clears the limit; a zero duration is taken as the smallest limit, never as none.
  std::expected<void, IoError> set_read_timeout(std::optional<std::chrono::milliseconds> limit);
  std::expected<void, IoError> set_write_timeout(std::optional<std::chrono::milliseconds> limit);
  std::expected<void, IoError> set_nodelay(bool on);
  // The effective size, as getsockopt reports it afterwards (within the system's limits).
  std::expected<void, IoError> set_send_buffer(std::size_t bytes);
  // Sent data that stays unacknowledged this long ends the connection (TCP_USER_TIMEOUT): a
  // peer whose network is gone then fails the next write instead of absorbing writes into the
  // send buffer for minutes.
  std::expected<void, IoError> set_unacknowledged_limit(std::chrono::milliseconds limit);

  // 0 is the end of the stream.
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer);
  // Never raises SIGPIPE.
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes);

  void shutdown();  // both directions; failures ignored
  std::expected<ShutdownHandle, IoError> shutdown_handle() const;

 private:
  util::UniqueFd fd_;
};

// One address, one try, bounded by `timeout`; the result is a blocking socket.
std::expected<TcpStream, IoError> connect_address(const SocketAddress& address,
                                                  std::chrono::milliseconds timeout);

}  // namespace korvale::net
