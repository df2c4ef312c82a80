/*
 * Builds the prefix for the endpoint paths from a backend address and, separately, judges whether
 * an address may be used; base_address does no checking itself.
 */
#include "core/backend/service_url.hpp"

#include "core/net/url_parts.hpp"

namespace korvale::backend {

std::string base_address(std::string_view backend_url) {
  // "/" is a single byte that never occurs inside a multi-byte UTF-8 character.
  while (!backend_url.empty() && backend_url.back() == '/') backend_url.remove_suffix(1);
  return std::string(backend_url) + "/api/v3/broadcaster/";
}

std::expected<void, std::string> check_service_url(std::string_view url) {
  auto parts = net::url_parts(url);
  if (!parts) return std::unexpected("backend URL is not a valid address");
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && net::is_loopback_host(parts->host)) return {};
  return std::unexpected("backend URL must use https (http only for a loopback host)");
}

}  // namespace korvale::backend
