#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/net/tls_context.hpp"

namespace korvale::net {

// A floor on a reply's speed: fewer than `bytes_per_second` arriving for `time` on end ends the
// transfer.
struct HttpLowSpeed {
  std::size_t bytes_per_second = 0;
  std::chrono::seconds time{0};
};

// One request. What is left unset is the transport's own: its timeouts and its policy's body cap.
struct HttpRequest {
  enum class Method { get, post };

  Method method = Method::post;
  std::string url;
  std::optional<std::string> bearer;  // device token; only ever sent to the host asked
  // The body, JSON unless content_type says otherwise; none: no body and no content type.
  std::optional<std::string> json_body;
  std::optional<std::string> if_none_match;       // entity tag, quotes included
  bool body_holds_secret = false;                 // the body is never resent to another host
  std::string content_type = "application/json";  // of the body; empty: none sent

  // This call's own limits: connecting, the whole exchange (redirects included), the body's cap
  // and a floor on the speed (none: no floor).
  std::optional<std::chrono::milliseconds> connect_timeout = std::nullopt;
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;
  std::optional<std::size_t> max_body = std::nullopt;
  std::optional<HttpLowSpeed> low_speed = std::nullopt;
};

// A reply whose head arrived: its status, its "retry-after" header as sent, and its whole body
// or why it could not be read.
struct HttpReply {
  std::uint16_t status = 0;
  std::expected<std::string, std::string> body;
  std::optional<std::string> retry_after;
};

struct HttpTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds request{20'000};  // the whole exchange, redirects included
  std::chrono::milliseconds idle{50'000};     // an idle connection is closed at this age
};

inline constexpr std::size_t kDefaultMaxBody = 4 * 1024 * 1024;

// What a client does with redirects and with large bodies.
struct HttpPolicy {
  bool follow_redirects = true;  // false: a 3xx reply comes back like any other reply
  std::size_t max_body = kDefaultMaxBody;
};

// The program's pooled HTTP client on libcurl (the broadcasting service's, the shell's background
// services'): TLS as the shared TLS configuration fixes it (its roots, versions and verification),
// HTTP/2 offered (ALPN h2, http/1.1), idle connections closed at HttpTimeouts::idle (50 s) by a
// thread of its own that ends with the transport, at most 10 redirects followed to https only
// (http only between loopback hosts) unless the policy follows none, reply bodies capped at the
// call's or the policy's max_body (kMaxBody by default), no retries: a POST reaches the server at
// most once a call. Blocking; send() may be called from any number of threads at once.
class HttpTransport {
 public:
  static constexpr std::size_t kMaxBody = kDefaultMaxBody;
  static constexpr int kMaxRedirects = 10;

  static std::expected<std::shared_ptr<const HttpTransport>, std::string> create(
      std::string user_agent, std::shared_ptr<const TlsConfig> tls, HttpTimeouts timeouts = {},
      HttpPolicy policy = {});
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // The reply, or, when no reply head arrived, the client's description of the failure
  // (never holding the address asked nor any header).
  std::expected<HttpReply, std::string> send(const HttpRequest& request) const;

  struct Pool;

 private:
  HttpTransport(std::string user_agent, std::shared_ptr<const TlsConfig> tls, HttpTimeouts timeouts,
                HttpPolicy policy, std::unique_ptr<Pool> pool);

  std::string user_agent_;
  std::shared_ptr<const TlsConfig> tls_;
  HttpTimeouts timeouts_;
  HttpPolicy policy_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace korvale::net
