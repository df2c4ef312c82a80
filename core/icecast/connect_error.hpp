#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/io_error.hpp"

namespace korvale::icecast {

// An Icecast server's refusal of a source request (a status outside 200-299).
struct Rejection {
  std::uint16_t status = 0;
  std::string reason;
  std::string body;  // the reply body as readable text (tags stripped)
  std::optional<std::string> banner;

  bool operator==(const Rejection&) const = default;
};

// The failure of one opening attempt of a source connection. Plain value; any thread.
class ConnectError {
 public:
  enum class Kind : std::uint8_t {
    io,
    dns,
    refused,
    timeout,
    tls,
    tls_not_offered,
    tls_required,
    rejected,
    login_refused,
    wrong_server_kind,
    protocol,
    stopped,
  };

  static ConnectError io(std::string text) { return {Kind::io, std::move(text)}; }
  static ConnectError dns(std::string text) { return {Kind::dns, std::move(text)}; }
  static ConnectError refused(std::string text) { return {Kind::refused, std::move(text)}; }
  static ConnectError timeout(std::string text) { return {Kind::timeout, std::move(text)}; }
  static ConnectError tls(std::string text) { return {Kind::tls, std::move(text)}; }
  static ConnectError tls_not_offered(std::string text) {
    return {Kind::tls_not_offered, std::move(text)};
  }
  static ConnectError tls_required(std::string text) {
    return {Kind::tls_required, std::move(text)};
  }
  static ConnectError login_refused(std::string text) {
    return {Kind::login_refused, std::move(text)};
  }
  static ConnectError wrong_server_kind(std::string text) {
    return {Kind::wrong_server_kind, std::move(text)};
  }
  static ConnectError protocol(std::string text) { return {Kind::protocol, std::move(text)}; }
  static ConnectError rejected(Rejection rejection);
  static ConnectError stopped() { return {Kind::stopped, {}}; }

  Kind kind() const { return kind_; }
  // The text of every kind but `rejected` and `stopped` (empty for those two).
  const std::string& text() const { return text_; }
  // The refusal; only for `rejected`.
  const std::optional<Rejection>& rejection() const { return rejection_; }

  bool operator==(const ConnectError&) const = default;

 private:
  ConnectError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::optional<Rejection> rejection_;
};

std::string_view kind_name(ConnectError::Kind kind);  // "Io", "Dns", ... as in log lines
// For logs and test output: the kind and its text, e.g. `Timeout("connect a:1: timed out")`.
std::string describe(const ConnectError& error);

// Turns a failed I/O operation into a connection failure; `context` says what was being done
// ("connect {host}:{port}", "TLS handshake", "sending request", "sending login", "reading reply").
ConnectError io_to_connect_error(const net::IoError& error, std::string_view context);

}  // namespace korvale::icecast
