/*
 * Sends one request to the service and turns what goes wrong into an ApiError. exec calls send for
 * the exchange, then passes a reply outside 2xx to status_error, which reads the refusal's body
 * and waiting time as the dialect says. When the transport itself fails, net_err can take the host
 * and port out of its text.
 */
#include "core/backend/service_client.hpp"

#include <charconv>

#include "core/net/url_parts.hpp"

namespace korvale::backend {
namespace {

bool accepted(std::uint16_t status) { return status >= 200 && status <= 299; }

// Every occurrence of `from`, A-Z matching a-z: libcurl names the host as the address spells it.
std::string replace_all_nocase(std::string text, std::string_view from, std::string_view to) {
  // An empty needle is found at any position, so the loop below would never end.
  if (from.empty()) return text;
  const std::string needle = util::ascii_lower(from);
  // The lower-case copy has the same length as the text and gets the same edits, so an offset
  // found in it holds for both. The search resumes after the inserted text, so a host "the" is not
  // found again inside "the service".
  std::string lower = util::ascii_lower(text);
  for (auto at = lower.find(needle); at != std::string::npos;
       at = lower.find(needle, at + to.size())) {
    text.replace(at, from.size(), to);
    lower.replace(at, needle.size(), util::ascii_lower(to));
  }
  return text;
}

// Only the port as a token (" port 443", ":443"): the same digits inside "after 4431 ms" stay.
std::string without_port(std::string text, std::string_view port) {
  for (const auto& token : {" port " + std::string(port), ":" + std::string(port)}) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      const auto end = at + token.size();
      // A digit after the token means a longer number: with port 443, ":4431" stays.
      if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++at;
        continue;
      }
      text.erase(at, token.size());
    }
  }
  return text;
}

std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.starts_with('[') && host.ends_with(']')) {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace

ApiError net_err(std::string failure, std::string_view url) {
  const auto parts = net::url_parts(url);
  if (!parts) return ApiError::transport(std::move(failure));
  const std::string_view host = parts->host;
  // The bracketed spelling goes first: replacing "::1" before "[::1]" would leave "[the service]".
  failure = replace_all_nocase(std::move(failure), host, "the service");
  // Only a bracketed IPv6 host has a second spelling; replacing a name again would find it in
  // "the service" it has just put in ("the the service" for a host "service").
  if (const auto bare = unbracketed(host); bare != host) {
    failure = replace_all_nocase(std::move(failure), bare, "the service");
  }
  // The port goes last: taken out earlier, ":443" would also vanish from an IPv6 host such as
  // "2001:db8::443", which would then no longer be found.
  return ApiError::transport(without_port(std::move(failure), parts->port));
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return std::nullopt;
  }
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  // One plus sign is dropped, so "+120" gives 120, while "++5" and "-5" fail the digit check.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // Digits alone can still overflow: 18446744073709551616, one above the largest 64-bit value,
  // sets ec.
  if (ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

net::HttpRequest ServiceClient::post(std::string_view path, std::optional<std::string> bearer,
                                     std::optional<std::string> body) const {
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::post;
  request.url = url(path);
  request.bearer = std::move(bearer);
  request.json_body = std::move(body);
  return request;
}

std::expected<net::HttpReply, ApiError> ServiceClient::send(const net::HttpRequest& request) const {
  auto reply = http_->send(request);
  if (reply) return std::move(*reply);
  if (!dialect_.scrub_address)
    return std::unexpected(ApiError::transport(std::move(reply.error())));
  return std::unexpected(net_err(std::move(reply.error()), request.url));
}

std::expected<net::HttpReply, ApiError> ServiceClient::exec(const net::HttpRequest& request) const {
  auto reply = send(request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!accepted(reply->status)) return std::unexpected(status_error(*reply));
  return std::move(*reply);
}

ApiError ServiceClient::status_error(const net::HttpReply& reply) const {
  // A body that could not be received gives an empty ErrorBody, but the status is still reported.
  // The dialect must have set read_refusal, whose default is null, before a reply with a body
  // comes here.
  ErrorBody body = reply.body ? dialect_.read_refusal(*reply.body) : ErrorBody{};
  std::optional<std::uint64_t> retry_after;
  if (dialect_.retry_after && reply.retry_after)
    retry_after = parse_retry_after(*reply.retry_after);
  return ApiError::http(reply.status, std::move(body.code), std::move(body.detail), retry_after);
}

}  // namespace korvale::backend
