#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "core/net/http_transport.hpp"
#include "core/net/tls_context.hpp"

namespace korvale::net {

// One GET outside the service's pooled client, for the stream servers' admin pages: HTTP/1.1
// only, a fresh connection, no redirect followed (so that the credentials reach the host asked
// alone), TLS as the configuration fixes it.
struct HttpGet {
  struct BasicAuth {
    std::string username;
    std::string password;  // never logged
  };

  std::string url;
  std::string user_agent;
  std::optional<BasicAuth> basic_auth;
  std::chrono::milliseconds connect{};  // connecting
  std::chrono::milliseconds timeout{};  // the whole request, body included
  std::size_t max_body = 0;             // a longer body fails the reply's body
};

// Sets libcurl up for the process, once; fails with libcurl's text. Any thread.
std::expected<void, std::string> init_http_get();

// The reply once a status arrived (a body that could not be read whole fails on its own),
// else the failure's text, never holding the address. Blocking; any thread.
std::expected<HttpReply, std::string> http_get(const HttpGet& get, const TlsConfig& tls);

}  // namespace korvale::net
