#include "core/backend/service_url.hpp"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

#include "core/backend/url_parts.hpp"

namespace korvale::backend {

std::string base_address(std::string_view backend_url) {
  // "/" is a single byte that never occurs inside a multi-byte UTF-8 character.
  while (!backend_url.empty() && backend_url.back() == '/') backend_url.remove_suffix(1);
  return std::string(backend_url) + "/api/v3/broadcaster/";
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string h(host);
  if (strcasecmp(h.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

std::expected<void, std::string> check_service_url(std::string_view url) {
  auto parts = url_parts(url);
  if (!parts) return std::unexpected("backend URL is not a valid address");
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && is_loopback_host(parts->host)) return {};
  return std::unexpected("backend URL must use https (http only for a loopback host)");
}

}  // namespace korvale::backend
