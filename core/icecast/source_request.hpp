#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/icecast/connect_error.hpp"

namespace korvale::icecast {

// The source protocols: Icecast (PUT, falling back to SOURCE) on `port`; Shoutcast version 1,
// and version 2 addressing stream `sid`, on `port` + 1.
struct Icecast {
  bool operator==(const Icecast&) const = default;
};
struct Shoutcast1 {
  bool operator==(const Shoutcast1&) const = default;
};
struct Shoutcast2 {
  std::uint32_t sid = 1;
  bool operator==(const Shoutcast2&) const = default;
};
using Dialect = std::variant<Icecast, Shoutcast1, Shoutcast2>;

// Everything one source connection needs. Built by the engine; plain value.
struct SourceRequest {
  std::string host;  // name or address literal, without brackets
  std::uint16_t port = 0;
  bool tls = false;
  Dialect dialect = Icecast{};
  std::string mount;  // written into the request line unchanged, e.g. "/live"
  std::string username;
  std::string password;
  std::string user_agent;
  std::string name;
  std::string description;
  std::string genre;          // blank: none
  std::string url;            // blank: none
  std::uint32_t bitrate = 0;  // kbit/s
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 2;
  bool is_public = false;
  bool expect_continue = false;
  std::size_t send_buffer = 0;  // bytes; 0 keeps the system's default
};

std::string describe(const Dialect& dialect);  // "Icecast", "Shoutcast2 { sid: 3 }"
// The log form: host, port, tls, dialect, mount, username and a redacted password, nothing else.
std::string describe(const SourceRequest& request);

bool is_shoutcast(const Dialect& dialect);
// The port a source connection of this request goes to: `port`, or `port` + 1 for Shoutcast
// (65535 stays 65535).
std::uint16_t source_port(const SourceRequest& request);

// Host, mount, user name and password go into request lines and the Shoutcast password line
// unchanged, so a control character in one of them (CR, LF, ...) could forge a header or a second
// line: such a request is refused before any connection is made.
std::optional<ConnectError> check_request(const SourceRequest& request);

// The Base64 form of "{username}:{password}" that the Authorization header carries.
std::string basic_token(const SourceRequest& request);

// Our own credentials as a server may quote them back in a reply: the password, the
// "user:password" pair and its Base64 form. A text taken from a reply loses them before it is
// cut, shown or logged. Plain value; any thread.
class OwnCredentials {
 public:
  OwnCredentials() = default;  // nothing to remove
  explicit OwnCredentials(const SourceRequest& request);

  static constexpr std::string_view kMarker = "<redacted>";

  // Each occurrence replaced by `marker` (the longest where several match at one place).
  std::string remove_from(std::string_view text, std::string_view marker = kMarker) const;

  // `text` as one clean line (valid UTF-8, control characters removed, trimmed, cut to
  // `max_chars`) without the credentials. They are removed before and after the control
  // characters go, since a server may split a password with one, and before the cut.
  std::string clean_line(std::string_view text, std::size_t max_chars,
                         std::string_view marker = kMarker) const;

 private:
  std::vector<std::string> secrets_;  // as valid UTF-8, like the reply texts they are sought in
};

}  // namespace korvale::icecast
