#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/backend/api_error.hpp"
#include "core/backend/error_body.hpp"
#include "core/json/json.hpp"
#include "core/net/http_transport.hpp"
#include "core/util/text.hpp"

namespace korvale::backend {

// What sets the client of one of the service's interfaces apart from the others: how its
// refusals and its replies read. A plain value.
struct ServiceDialect {
  // The code and detail of a refusal's body; both absent when it does not read.
  ErrorBody (*read_refusal)(std::string_view body) = nullptr;
  // A refusal keeps its "retry-after" seconds.
  bool retry_after = false;
  // A failure before the reply head loses the host and port asked (net_err); otherwise its text
  // stays as the transport gave it.
  bool scrub_address = false;
  int reply_depth = json::kMaxDepth;
  // A reading error, which may quote the service's texts, as one clean line of at most this.
  std::size_t max_text_chars = 256;
};

// The blocking exchange with one interface of the service under its base address, shared by the
// engine's client and the dashboard link's: one send per call, never repeated, every failure an
// ApiError. Cheap to copy; copies share the transport's connection pool; any thread.
class ServiceClient {
 public:
  const std::string& base_address() const { return base_; }
  std::string url(std::string_view path) const { return base_ + std::string(path); }

  // The reply when its status is 2xx; no reply head → Transport, another status →
  // status_error.
  std::expected<net::HttpReply, ApiError> exec(const net::HttpRequest& request) const;

 protected:
  ServiceClient(std::string base, std::shared_ptr<const net::HttpTransport> http,
                ServiceDialect dialect)
      : base_(std::move(base)), http_(std::move(http)), dialect_(dialect) {}

  // A POST to the base address followed by the path.
  net::HttpRequest post(std::string_view path, std::optional<std::string> bearer = std::nullopt,
                        std::optional<std::string> body = std::nullopt) const;
  // The reply whatever its status; no reply head → Transport (net_err when the dialect scrubs).
  std::expected<net::HttpReply, ApiError> send(const net::HttpRequest& request) const;
  // The Http error of a refused reply: its status, the code and detail of its body, and its
  // "retry-after" when the dialect keeps it.
  ApiError status_error(const net::HttpReply& reply) const;
  // The whole body read as the record T; a body that does not read is UnexpectedReply.
  template <class T>
  std::expected<T, ApiError> decode(const net::HttpReply& reply) const;
  // exec, then decode.
  template <class T>
  std::expected<T, ApiError> call(const net::HttpRequest& request) const {
    auto reply = exec(request);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return decode<T>(*reply);
  }

 private:
  ApiError unreadable(std::string_view why) const {
    return ApiError::unexpected_reply(util::sanitize_line(why, dialect_.max_text_chars));
  }

  std::string base_;
  std::shared_ptr<const net::HttpTransport> http_;
  ServiceDialect dialect_;
};

template <class T>
std::expected<T, ApiError> ServiceClient::decode(const net::HttpReply& reply) const {
  if (!reply.body) return std::unexpected(unreadable(reply.body.error()));
  auto record = json::from_text<T>(*reply.body, dialect_.reply_depth);
  if (!record) {
    return std::unexpected(unreadable("error decoding response body: " + record.error().message));
  }
  return std::move(*record);
}

// A request to `url` that got no reply head: Transport. libcurl's texts name the host and the
// port it tried ("Failed to connect to 127.0.0.1 port 443"); neither stays in the text.
ApiError net_err(std::string failure, std::string_view url);

// A "retry-after" value in whole seconds: digits after an optional '+', white space around;
// nothing for any other form (a date, a fraction, a sign, too many digits, odd characters).
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

}  // namespace korvale::backend
