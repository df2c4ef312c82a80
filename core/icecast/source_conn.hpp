#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "core/net/io_error.hpp"
#include "core/net/socket.hpp"
#include "core/net/tls_stream.hpp"

namespace korvale::icecast {

// One open source connection, plain TCP or TLS over TCP, as a byte stream. Owned by one thread
// at a time. Destroying it closes the socket without a TLS close notification.
class SourceConn {
 public:
  explicit SourceConn(net::TcpStream plain) : stream_(std::move(plain)) {}
  explicit SourceConn(std::unique_ptr<net::TlsStream> tls) : stream_(std::move(tls)) {}

  std::expected<std::size_t, net::IoError> read(std::span<std::uint8_t> buffer);
  std::expected<std::size_t, net::IoError> write(std::span<const std::uint8_t> bytes);
  // Repeats partial writes; fails when a write accepts nothing.
  std::expected<void, net::IoError> write_all(std::span<const std::uint8_t> bytes);
  std::expected<void, net::IoError> write_all(std::string_view text);
  std::expected<void, net::IoError> flush();

  bool is_tls() const { return std::holds_alternative<std::unique_ptr<net::TlsStream>>(stream_); }
  // The TCP stream underneath (time-outs, shutdown handles).
  net::TcpStream& tcp();

  // TLS: close notification (failures ignored); then shutdown in both directions; released.
  void close() &&;
  // Shutdown in both directions without a close notification; released.
  void abort() &&;

 private:
  std::variant<net::TcpStream, std::unique_ptr<net::TlsStream>> stream_;
};

}  // namespace korvale::icecast
