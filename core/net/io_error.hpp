#pragma once
#include <optional>
#include <string>

namespace korvale::net {

// What kind of TLS library failure an I/O failure carries; the connection code and the probe
// decide on these classes, never on the library's own codes.
enum class TlsFailure {
  not_tls,          // the peer's bytes are not TLS records (a plain-text server)
  alert,            // the peer sent an alert
  no_certificate,   // the server presented no certificate
  incompatible,     // no common version or parameters
  bad_certificate,  // the certificate is invalid: untrusted, expired, wrong name
  other,
};

// A failed socket or TLS operation. `code` is the errno value (0 when the failure came from the
// TLS library or has no system code); `text` is the system's or the TLS library's description.
struct IoError {
  int code = 0;
  std::string text;
  std::optional<TlsFailure> tls;

  static IoError from_errno(int code);
  bool timed_out() const;    // a socket time-out (EAGAIN, EWOULDBLOCK, ETIMEDOUT)
  bool interrupted() const;  // EINTR
};

}  // namespace korvale::net
