/*
 * Turns a failed connection attempt into a more telling error by asking the server again over new
 * connections. probe() picks the checks from the kind of failure, the dialect and the tls flag;
 * one helper tries a TLS handshake, the other sends a plain GET and returns the start of the
 * answer. If no check finds a cause, the first failure is returned as it was.
 */
#include <fmt/format.h>

#include <chrono>

#include "core/icecast/connect_tcp.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/net/tls_stream.hpp"
#include "core/util/text.hpp"

namespace korvale::icecast {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = ConnectError::Kind;

constexpr std::size_t kPlainGetBytes = 2048;

// Handshake failures that only a TLS server can cause.
bool proves_tls(const net::IoError& error) {
  // Without a TLS cause, the failure says nothing about what the port speaks.
  if (!error.tls) return false;
  switch (*error.tls) {
    case net::TlsFailure::no_certificate:
    case net::TlsFailure::incompatible:
    case net::TlsFailure::alert:
    case net::TlsFailure::bad_certificate:
      return true;
    default:
      return false;
  }
}

}  // namespace

// True once the handshake is done or fails in a way that proves_tls accepts. False means no proof,
// not proof of a plain server: a refused connection, a missing TLS configuration and an expired
// window end there too.
bool SourceTransport::completes_tls_handshake(const std::string& host, std::uint16_t port) const {
  if (!tls_) return false;
  const auto limit = options_.timings.probe;
  auto tcp = connect_tcp(host, port, limit, options_.resolver);
  if (!tcp) return false;
  (void)tcp->set_read_timeout(limit);
  (void)tcp->set_write_timeout(limit);
  // The question is whether the port speaks TLS, not who answers: a bad certificate counts as
  // proof too, so a host that does not parse can go under a placeholder name.
  const net::ServerName name =
      net::parse_server_name(host).value_or(net::ServerName{"localhost", false});
  auto tls = net::TlsStream::create(std::move(*tcp), *tls_, name);
  if (!tls) return false;
  bool proof = false;
  // The window opens after the TCP connect, which has the same limit of its own, so the whole
  // check may take longer than one limit.
  const auto until = Clock::now() + limit;
  while (Clock::now() <= until) {
    auto progress = (*tls)->handshake();
    if (!progress) {
      proof = proves_tls(progress.error());
      break;
    }
    if (*progress == net::TlsStream::Progress::done) {
      proof = true;
      break;
    }
  }
  (*tls)->tcp().shutdown();
  return proof;
}

// Yields at most 2048 bytes of the answer, before the UTF-8 repair, or nothing if not one byte
// came.
std::optional<std::string> SourceTransport::plain_get(const std::string& host,
                                                      std::uint16_t port) const {
  const auto limit = options_.timings.probe;
  auto tcp = connect_tcp(host, port, limit, options_.resolver);
  if (!tcp) return std::nullopt;
  if (!tcp->set_read_timeout(limit) || !tcp->set_write_timeout(limit)) return std::nullopt;
  SourceConn conn(std::move(*tcp));
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const std::string request = fmt::format(
      "GET / HTTP/1.0\r\nHost: {}:{}\r\nUser-Agent: KorvaleBroadcaster\r\n\r\n", shown, port);
  if (!conn.write_all(request)) return std::nullopt;
  std::string answer;
  std::uint8_t buffer[kPlainGetBytes];
  const auto started = Clock::now();
  while (answer.size() < kPlainGetBytes && Clock::now() - started < limit) {
    // Asks just for the room left: with 1500 bytes in hand, for 548 more.
    auto got = conn.read(std::span(buffer, kPlainGetBytes - answer.size()));
    // An error or a close ends the reading, but what came before it still counts as the answer.
    if (!got || *got == 0) break;
    answer.append(reinterpret_cast<const char*>(buffer), *got);
    if (answer.find("\r\n\r\n") != std::string::npos) break;
  }
  std::move(conn).abort();
  if (answer.empty()) return std::nullopt;
  return util::to_valid_utf8(answer);
}

ConnectError SourceTransport::probe(const SourceRequest& request, ConnectError failure) const {
  const std::uint16_t port = source_port(request);
  const Kind kind = failure.kind();
  bool plain_without_proof = false;
  // Other kinds skip the TLS checks and keep plain_without_proof false.
  if (kind == Kind::io || kind == Kind::timeout || kind == Kind::protocol) {
    if (request.tls) {
      const auto answer = plain_get(request.host, port);
      if (answer && (answer->starts_with("HTTP/") || answer->starts_with("ICY"))) {
        return ConnectError::tls_not_offered(fmt::format("port {} answers without TLS", port));
      }
    } else {
      if (completes_tls_handshake(request.host, port)) {
        return ConnectError::tls_required(fmt::format("port {} expects TLS", port));
      }
      // For dialects other than Shoutcast, this leads to the plain GET below.
      plain_without_proof = true;
    }
  }
  if (is_shoutcast(request.dialect)) {
    if (kind == Kind::refused || kind == Kind::timeout) {
      // Asks the configured port before the one source_port() gave, and the first that mentions
      // icecast is named in the error.
      for (const std::uint16_t asked : {request.port, port}) {
        const auto answer = plain_get(request.host, asked);
        if (answer && util::ascii_lower(*answer).find("icecast") != std::string::npos) {
          return ConnectError::wrong_server_kind(
              fmt::format("an Icecast server answers on port {}", asked));
        }
      }
    }
  } else if (plain_without_proof) {
    const auto answer = plain_get(request.host, port);
    if (answer) {
      const std::string lower = util::ascii_lower(*answer);
      // "icy" must open the answer, while "shoutcast" may stand anywhere in it, such as in a
      // header or page text.
      if (lower.starts_with("icy") || lower.find("shoutcast") != std::string::npos) {
        return ConnectError::wrong_server_kind(
            fmt::format("a Shoutcast server answers on port {}", port));
      }
    }
  }
  return failure;
}

}  // namespace korvale::icecast
