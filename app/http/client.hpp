#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/http_transport.hpp"
#include "core/net/tls_context.hpp"

namespace korvale::app::http {

// What one call may take. A client has its own; a call may pass others.
struct Limits {
  std::chrono::milliseconds connect{10'000};  // connecting, TLS included
  std::chrono::milliseconds timeout{30'000};  // the whole request, body and redirects included
  std::size_t max_body = 1024 * 1024;  // a longer body (announced or received) fails the body
  // The transfer fails when fewer than `bytes_per_second` arrive for `time` on end.
  struct LowSpeed {
    std::size_t bytes_per_second = 0;
    std::chrono::seconds time{0};
  };
  std::optional<LowSpeed> low_speed;
};

// A reply whose head arrived: its status, and its body or why the body could not be read whole.
struct Response {
  std::uint16_t status = 0;
  std::expected<std::string, std::string> body;

  bool success() const { return status >= 200 && status <= 299; }
};

struct Settings {
  std::string user_agent;
  Limits limits;
  // None: the built-in public roots and the system's (made once per process).
  std::shared_ptr<const net::TlsConfig> tls;
  bool follow_redirects = true;  // at most 10, to https only (http only between loopback hosts)
  // Plain http only to a loopback host (the test servers): an address from the environment
  // cannot point the program at an unprotected host.
  bool https_only = true;
};

// The HTTP client of the shell's background services (release notice, updater, usage
// statistics): the program's net::HttpTransport with these services' defaults and address rule
// (https only), the limits given per call. Its connections are pooled as the transport's are,
// closed by the transport's own thread once idle for 50 s; that thread ends when the last copy
// goes. No retries (a POST reaches the server at most once), error texts that never hold the
// address. Blocking; copies share their settings and connections; any number of threads at once.
class Client {
 public:
  static constexpr int kMaxRedirects = net::HttpTransport::kMaxRedirects;

  // Fails when libcurl cannot start, the user agent holds control characters or the default
  // roots cannot be loaded.
  static std::expected<Client, std::string> create(Settings settings);

  std::expected<Response, std::string> get(std::string_view url) const;
  std::expected<Response, std::string> get(std::string_view url, const Limits& limits) const;
  std::expected<Response, std::string> post(std::string_view url, std::string_view body,
                                            std::string_view content_type) const;
  std::expected<Response, std::string> post(std::string_view url, std::string_view body,
                                            std::string_view content_type,
                                            const Limits& limits) const;

  const std::string& user_agent() const { return settings_->user_agent; }
  const Limits& limits() const { return settings_->limits; }

 private:
  Client(std::shared_ptr<const Settings> settings,
         std::shared_ptr<const net::HttpTransport> transport)
      : settings_(std::move(settings)), transport_(std::move(transport)) {}

  std::expected<Response, std::string> send(net::HttpRequest request, const Limits& limits) const;

  std::shared_ptr<const Settings> settings_;
  std::shared_ptr<const net::HttpTransport> transport_;
};

// The standard reason phrase of a status ("Not Found"), or empty for a code without one.
std::string_view reason_phrase(std::uint16_t status);
// "HTTP 404 Not Found"; "HTTP 599" for a code without a phrase.
std::string status_text(std::uint16_t status);

}  // namespace korvale::app::http
