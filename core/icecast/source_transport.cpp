/*
 * Opens a source connection and takes it through the login. open_detailed() checks the request and
 * chooses the Shoutcast or the Icecast login, trying the latter a second time with SOURCE after
 * certain refusals. Both logins take the same path: connect() for TCP and optional TLS, the
 * caller's hook, the exchange with the server, then the lifting of the read time-out. When a
 * step's error is returned, the local connection is closed by its destruction.
 */
#include "core/icecast/source_transport.hpp"

#include <fmt/format.h>

#include "core/icecast/connect_tcp.hpp"
#include "core/icecast/icecast_source.hpp"
#include "core/icecast/shoutcast_source.hpp"
#include "core/log/log.hpp"
#include "core/net/tls_stream.hpp"

namespace korvale::icecast {

namespace {

constexpr std::string_view kTarget = "icecast";

// Runs the hook; on stop the new connection is closed and the attempt ends.
std::expected<void, ConnectError> call_hook(const OnConnect& on_connect, SourceConn& conn) {
  // An empty `on_connect` lets the connection through. The hook gets the TCP stream under TLS as
  // well.
  if (on_connect && on_connect(conn.tcp()) == HookAnswer::stop) {
    std::move(conn).close();
    return std::unexpected(ConnectError::stopped());
  }
  return {};
}

}  // namespace

SourceTransport::SourceTransport(std::shared_ptr<const net::TlsConfig> tls)
    : SourceTransport(std::move(tls), Options{}) {}

SourceTransport::SourceTransport(std::shared_ptr<const net::TlsConfig> tls, Options options)
    : tls_(std::move(tls)), options_(std::move(options)) {}

std::expected<SourceConn, ConnectError> SourceTransport::connect(const SourceRequest& request,
                                                                 std::uint16_t port) const {
  const Timings& t = options_.timings;
  auto tcp = connect_tcp(request.host, port, t.connect, options_.resolver);
  if (!tcp) return std::unexpected(tcp.error());
  (void)tcp->set_nodelay(true);
  // Both time-outs are set before the TLS handshake so that they bound it too. Failing to set one
  // ends the attempt, since a silent server could otherwise block the thread without limit.
  if (auto ok = tcp->set_read_timeout(t.read); !ok) {
    return std::unexpected(ConnectError::io(ok.error().text));
  }
  if (auto ok = tcp->set_write_timeout(t.write); !ok) {
    return std::unexpected(ConnectError::io(ok.error().text));
  }
  // A failure is ignored, as with the other discarded results here: these settings only tune a
  // connection that works without them.
  if (request.send_buffer != 0) (void)tcp->set_send_buffer(request.send_buffer);
  (void)tcp->set_unacknowledged_limit(t.unacknowledged);
  if (!request.tls) return SourceConn(std::move(*tcp));
  // TLS was asked for, so the attempt ends here instead of going on in plain text.
  if (!tls_) return std::unexpected(ConnectError::tls("no TLS configuration"));

  auto name = net::parse_server_name(request.host);
  if (!name) {
    return std::unexpected(
        ConnectError::tls(fmt::format("invalid server name {}: {}", request.host, name.error())));
  }
  // The socket moves into the TLS stream; `tcp` must not be used after this.
  auto tls = net::TlsStream::create(std::move(*tcp), *tls_, *name);
  if (!tls) return std::unexpected(ConnectError::tls(tls.error()));
  auto progress = (*tls)->handshake();
  if (!progress) return std::unexpected(io_to_connect_error(progress.error(), "TLS handshake"));
  // A handshake left unfinished counts as a time-out, so the caller gets a completed session or an
  // error.
  if (*progress == net::TlsStream::Progress::pending) {
    return std::unexpected(ConnectError::timeout("TLS handshake: timed out"));
  }
  return SourceConn(std::move(*tls));
}

std::expected<Opened, ConnectError> SourceTransport::open_detailed(
    const SourceRequest& request, const OnConnect& on_connect) const {
  // open_shoutcast() makes no such check itself, so this one must stay ahead of the branch.
  if (auto refused = check_request(request)) return std::unexpected(std::move(*refused));
  if (is_shoutcast(request.dialect)) return open_shoutcast(request, on_connect);
  auto opened = open_icecast(request, false, on_connect);
  // Only a rejection carries a status to judge by; other errors go back at once.
  if (opened || !opened.error().rejection()) return opened;
  const auto status = opened.error().rejection()->status;
  // Bad request, method not allowed and not implemented are answers a server may give to a PUT it
  // does not know. A 401, for example, goes back unchanged.
  if (status != 400 && status != 405 && status != 501) return opened;
  log::with(log::Level::info, kTarget, "PUT refused: retrying with SOURCE",
            {{"host", request.host},
             {"port", std::to_string(request.port)},
             {"status", std::to_string(status)}});
  // This makes a new connection, so the hook can run twice within one open_detailed() call and
  // must allow for it.
  return open_icecast(request, true, on_connect);
}

std::expected<Opened, ConnectError> SourceTransport::open_icecast(
    const SourceRequest& request, bool use_source, const OnConnect& on_connect) const {
  if (auto refused = check_request(request)) return std::unexpected(std::move(*refused));
  auto conn = connect(request, request.port);
  if (!conn) return std::unexpected(conn.error());
  // Runs before the first byte of the request, so a stop can already end the writes and reads that
  // follow.
  if (auto go_on = call_hook(on_connect, *conn); !go_on) return std::unexpected(go_on.error());
  if (auto sent = conn->write_all(icecast_head(request, use_source)); !sent) {
    return std::unexpected(io_to_connect_error(sent.error(), "sending request"));
  }
  if (auto flushed = conn->flush(); !flushed) {
    return std::unexpected(io_to_connect_error(flushed.error(), "sending request"));
  }
  // An interim reply is expected only with PUT; for SOURCE the argument is false even when
  // `expect_continue` is set.
  auto banner = read_reply(*conn, !use_source && request.expect_continue, OwnCredentials(request),
                           options_.timings);
  if (!banner) return std::unexpected(banner.error());
  (void)conn->tcp().set_read_timeout(std::nullopt);
  // The read time-out served the login only. From here on a read may wait until data, the end of
  // the connection or a shutdown.
  return Opened{std::move(*conn), std::move(*banner)};
}

std::expected<Opened, ConnectError> SourceTransport::open_shoutcast(
    const SourceRequest& request, const OnConnect& on_connect) const {
  // For a request with port 8000 this connects to 8001, while open_icecast() uses 8000 itself.
  auto conn = connect(request, source_port(request));
  if (!conn) return std::unexpected(conn.error());
  if (auto go_on = call_hook(on_connect, *conn); !go_on) return std::unexpected(go_on.error());
  const auto send = [&conn](const std::string& text) -> std::expected<void, ConnectError> {
    if (auto sent = conn->write_all(text); !sent) {
      return std::unexpected(io_to_connect_error(sent.error(), "sending login"));
    }
    if (auto flushed = conn->flush(); !flushed) {
      return std::unexpected(io_to_connect_error(flushed.error(), "sending login"));
    }
    return {};
  };
  // The order matters: the password line goes alone, and the stream headers follow only once the
  // reply has accepted it.
  if (auto sent = send(shoutcast_password_line(request)); !sent) {
    return std::unexpected(sent.error());
  }
  if (auto accepted = read_shoutcast_reply(*conn, OwnCredentials(request), options_.timings);
      !accepted) {
    return std::unexpected(accepted.error());
  }
  if (auto sent = send(shoutcast_headers(request)); !sent) return std::unexpected(sent.error());
  (void)conn->tcp().set_read_timeout(std::nullopt);
  return Opened{std::move(*conn), std::nullopt};
}

}  // namespace korvale::icecast
