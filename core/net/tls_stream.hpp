#pragma once
#include <openssl/ssl.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/net/io_error.hpp"
#include "core/net/socket.hpp"
#include "core/net/tls_context.hpp"
#include "core/util/handle.hpp"

namespace korvale::net {

// The name a TLS client checks the server's certificate against: a DNS name (also sent as SNI)
// or an IP address (checked against the certificate's address entries, no SNI).
struct ServerName {
  std::string text;
  bool is_ip = false;
};
std::expected<ServerName, std::string> parse_server_name(std::string_view host);

// A TLS client session over a TCP stream. Its socket layer never raises SIGPIPE. One owner
// thread; the stream under it may be shut down from another thread through a ShutdownHandle.
class TlsStream {
 public:
  static std::expected<std::unique_ptr<TlsStream>, std::string> create(TcpStream tcp,
                                                                       const TlsConfig& config,
                                                                       const ServerName& name);
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  enum class Progress { done, pending };
  // Drives the handshake until it is complete (done) or a socket time-out interrupts it
  // (pending: call again to go on).
  std::expected<Progress, IoError> handshake();

  // Application data; 0 is the end of the stream (also without a close notification).
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer);
  // Records are written out before it returns; nothing stays buffered.
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes);
  void close_notify();  // failures ignored

  TcpStream& tcp() { return tcp_; }

  struct SocketState {
    int fd = -1;
    int last_errno = 0;
  };

 private:
  TlsStream(TcpStream tcp) : tcp_(std::move(tcp)) {}
  IoError failure(int ret);

  TcpStream tcp_;
  SocketState socket_;
  util::Handle<SSL, SSL_free> ssl_;
};

}  // namespace korvale::net
