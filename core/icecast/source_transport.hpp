#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/icecast/connect_error.hpp"
#include "core/icecast/source_conn.hpp"
#include "core/icecast/source_request.hpp"
#include "core/icecast/timings.hpp"
#include "core/net/socket.hpp"
#include "core/net/tls_context.hpp"

namespace korvale::icecast {

// What the on-connect hook answers: go on with the source handshake, or stop the attempt.
enum class HookAnswer { proceed, stop };
// Called once per TCP connection an attempt opens (after the TLS handshake, before any byte of
// the source protocol) with the TCP stream under it, e.g. to take a net::ShutdownHandle.
using OnConnect = std::function<HookAnswer(net::TcpStream&)>;

// A successful opening: the connection, ready for the audio bytes, and the server's banner.
struct Opened {
  SourceConn conn;
  std::optional<std::string> banner;
};

// Opens source connections to streaming servers. Immutable: shared by the engine and every
// sender thread, used by several threads at once. All calls block on the caller's thread,
// bounded by the time-outs of `Timings`.
class SourceTransport {
 public:
  struct Options {
    net::Resolver resolver = net::system_resolver();
    Timings timings;
  };

  explicit SourceTransport(std::shared_ptr<const net::TlsConfig> tls);
  SourceTransport(std::shared_ptr<const net::TlsConfig> tls, Options options);

  // A TCP connection with no-delay, read and write time-outs and the send buffer set, then the
  // TLS handshake when the request asks for TLS.
  std::expected<SourceConn, ConnectError> connect(const SourceRequest& request,
                                                  std::uint16_t port) const;

  // One complete opening attempt in the request's dialect. For Icecast a PUT, and when the
  // server refuses it with 400, 405 or 501, a SOURCE on a new connection.
  std::expected<Opened, ConnectError> open_detailed(const SourceRequest& request,
                                                    const OnConnect& on_connect) const;
  // One Icecast attempt with one method.
  std::expected<Opened, ConnectError> open_icecast(const SourceRequest& request, bool use_source,
                                                   const OnConnect& on_connect) const;

  // Looks at the server's port again after a failed attempt to tell wrong TLS and server-kind
  // settings apart; returns a sharper failure or the given one.
  ConnectError probe(const SourceRequest& request, ConnectError failure) const;
  // The beginning (at most 2048 bytes) of what a port answers to a plain "GET /", if anything.
  std::optional<std::string> plain_get(const std::string& host, std::uint16_t port) const;

  const Timings& timings() const { return options_.timings; }

 private:
  std::expected<Opened, ConnectError> open_shoutcast(const SourceRequest& request,
                                                     const OnConnect& on_connect) const;
  bool completes_tls_handshake(const std::string& host, std::uint16_t port) const;

  std::shared_ptr<const net::TlsConfig> tls_;
  Options options_;
};

}  // namespace korvale::icecast
