/*
 * Builds the title update addresses for both kinds of server. base() supplies scheme, host and
 * port, and the mount, password and song go through url_encode, so that a "&" or "=" inside them
 * cannot end or split a parameter. The host is not encoded, just bracketed when it contains a
 * colon.
 */
#include "core/icecast/metadata_url.hpp"

#include <fmt/format.h>

namespace korvale::icecast {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string base(std::string_view host, std::uint16_t port, bool tls) {
  const bool bracket = host.find(':') != std::string_view::npos;  // an IPv6 literal
  return fmt::format("{}://{}{}{}:{}", tls ? "https" : "http", bracket ? "[" : "", host,
                     bracket ? "]" : "", port);
}

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper case): a space is %20, never "+".
std::string url_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three characters per byte is the worst case, so the loop never has to grow the string.
  out.reserve(value.size() * 3);
  for (const char ch : value) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex;
    // unsigned, it gives 12 and 3, hence "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string metadata_url(std::string_view host, std::uint16_t port, bool tls,
                         std::string_view mount, std::string_view song) {
  return fmt::format("{}/admin/metadata?mount={}&mode=updinfo&song={}", base(host, port, tls),
                     url_encode(mount), url_encode(song));
}

std::string shoutcast_metadata_url(std::string_view host, std::uint16_t port, bool tls,
                                   std::optional<std::uint32_t> sid, std::string_view password,
                                   std::string_view song) {
  // Carries its own "&", so that without a sid the query starts straight at "pass=".
  const std::string sid_part = sid ? fmt::format("sid={}&", *sid) : std::string();
  return fmt::format("{}/admin.cgi?{}pass={}&mode=updinfo&song={}", base(host, port, tls), sid_part,
                     url_encode(password), url_encode(song));
}

}  // namespace korvale::icecast
