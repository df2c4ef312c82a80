// Any text as a service address from the environment: accepted only as https, or http to a
// loopback host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/backend/service_url.hpp"
#include "core/net/url_parts.hpp"

using namespace korvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  if (!backend::base_address(url).ends_with("/api/v3/broadcaster/")) std::abort();
  (void)net::is_loopback_host(url);
  const auto parts = net::url_parts(url);
  if (backend::check_service_url(url)) {
    if (!parts) std::abort();
    const bool https = parts->scheme == "https";
    if (!https && !(parts->scheme == "http" && net::is_loopback_host(parts->host))) {
      std::abort();
    }
  }
  return 0;
}
