#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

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

}  // namespace korvale::engine
