/*
 * Builds connection errors, names them for logs and translates failed I/O into them. A refusal
 * carries its data in the Rejection and leaves the text empty; the other kinds made here carry a
 * text, and describe() prints whichever applies.
 */
#include "core/icecast/connect_error.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "core/util/text.hpp"

namespace korvale::icecast {

ConnectError ConnectError::rejected(Rejection rejection) {
  ConnectError error(Kind::rejected, {});
  error.rejection_ = std::move(rejection);
  return error;
}

std::string_view kind_name(ConnectError::Kind kind) {
  // Indexed by the value of Kind, so the order must match the enum. A kind added in one place must
  // be added at the same position in the other.
  static constexpr std::array<std::string_view, 12> kNames = {
      "Io",          "Dns",      "Refused",      "Timeout",         "Tls",      "TlsNotOffered",
      "TlsRequired", "Rejected", "LoginRefused", "WrongServerKind", "Protocol", "Stopped"};
  return kNames[static_cast<std::size_t>(kind)];
}

// The texts may hold a host name or a server's words: repaired first, since the escaping
// formatter needs valid UTF-8.
std::string describe(const ConnectError& error) {
  using util::to_valid_utf8;
  // The banner is quoted when present, which keeps a banner that reads "None" apart from a missing
  // one.
  if (const auto& r = error.rejection()) {
    return fmt::format("Rejected {{ status: {}, reason: {:?}, body: {:?}, banner: {} }}", r->status,
                       to_valid_utf8(r->reason), to_valid_utf8(r->body),
                       r->banner ? fmt::format("{:?}", to_valid_utf8(*r->banner)) : "None");
  }
  if (error.kind() == ConnectError::Kind::stopped) return "Stopped";
  return fmt::format("{}({:?})", kind_name(error.kind()), to_valid_utf8(error.text()));
}

ConnectError io_to_connect_error(const net::IoError& error, std::string_view context) {
  // TLS failures are sorted out before the error code is looked at, and they keep their own text
  // without the context.
  if (error.tls) {
    if (*error.tls == net::TlsFailure::not_tls) return ConnectError::tls_not_offered(error.text);
    return ConnectError::tls(error.text);
  }
  if (error.code == ECONNREFUSED) {
    return ConnectError::refused(fmt::format("{}: {}", context, error.text));
  }
  // The system's wording is replaced by a fixed "timed out", so the text does not depend on which
  // call ran out of time.
  if (error.timed_out()) return ConnectError::timeout(fmt::format("{}: timed out", context));
  return ConnectError::io(fmt::format("{}: {}", context, error.text));
}

}  // namespace korvale::icecast
