#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/icecast/source_request.hpp"

namespace korvale::engine {

// One title update for a stream server's admin interface: a GET of `url`.
struct MetadataRequest {
  struct BasicAuth {
    std::string username;
    std::string password;  // never logged
  };

  std::string url;
  std::optional<BasicAuth> basic_auth;    // Icecast: the source login
  std::optional<std::string> user_agent;  // replaces the client's own
  std::chrono::milliseconds timeout{};    // the whole request, body included
};

// The server's answer: its status and its body, or why the body could not be read.
struct MetadataReply {
  std::uint16_t status = 0;
  std::expected<std::string, std::string> body;
};

// The HTTP client of the metadata updates. Blocking; any number of threads at once.
class MetadataHttp {
 public:
  virtual ~MetadataHttp() = default;
  // Failure (no connection, TLS, time-out, bad address): the client's text, never holding the
  // address, which carries the password for Shoutcast.
  virtual std::expected<MetadataReply, std::string> get(const MetadataRequest& request) = 0;
};

// Shoutcast servers want a browser-like agent on their admin page.
inline constexpr std::string_view kShoutcastAgent = "Mozilla/5.0 (compatible; KorvaleBroadcaster)";

// One title update as its push task carries it: copies of everything it needs, so that the task
// never looks at the sender again. Holds the source password: never logged as a whole.
struct MetadataPush {
  std::string host;
  std::uint16_t port = 0;
  bool tls = false;
  icecast::Dialect dialect = icecast::Icecast{};
  std::string mount;
  std::string username;
  std::string password;
  std::string title;
  std::string sink_key;
  std::string target;  // the sender's target name, for the log lines
  // The connection the title goes to, and what it had received before this push.
  std::pair<std::string, std::string> connection;
  std::optional<std::string> previous;
  // The user's own Icecast servers are told that the title is UTF-8.
  bool charset = false;
};

// Sends the push's title with `http`, the request limited to `timeout`. The error is the text of
// the warning; it never holds the request's address nor the password.
std::expected<void, std::string> push_title(MetadataHttp& http, const MetadataPush& push,
                                            std::chrono::milliseconds timeout);

}  // namespace korvale::engine
