/*
 * Cuts server addresses and mount paths down to what a usage event may carry. A host loses its
 * scheme, credentials, path and port; what remains is then tested as an IP address and, failing
 * that, as a name. Private addresses and local names become the single word "private", while
 * public ones are kept in a uniform spelling. Mounts lose their query or fragment and are limited
 * in length.
 */
#include "app/usage/reduce.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "core/util/text.hpp"

namespace korvale::app::usage {
namespace {

constexpr std::size_t kMaxHostChars = 253;
constexpr std::size_t kMaxMountChars = 120;

constexpr std::string_view kLocalSuffixes[] = {".local",    ".lan",         ".home",
                                               ".internal", ".localdomain", ".home.arpa"};

// The first `max_chars` scalar values of valid UTF-8 (a malformed byte counts as one).
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  // Steps by whole characters, so the cut can't split a multi-byte one; the limit counts
  // characters, and the result may be longer in bytes.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) {
    pos += util::decode_utf8_at(text, pos).length;
  }
  return text.substr(0, pos);
}

bool private_v4(const std::uint8_t* a) {
  if (a[0] == 10 || a[0] == 127) return true;
  // The mask keeps the top four bits: a second byte of 31 gives 16 and is private, 32 gives 32 and
  // is not. The test for 100 works alike with two bits, taking in 64 to 127.
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return true;
  if (a[0] == 192 && a[1] == 168) return true;
  if (a[0] == 169 && a[1] == 254) return true;
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return true;
  const bool zero = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
  const bool broadcast = a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255;
  return zero || broadcast;
}

bool private_name(std::string_view host, std::string_view mesh_suffix) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host.find('.') == std::string_view::npos) return true;
  // The empty test is essential, because every string ends with an empty suffix and all hosts
  // would count as private.
  if (!mesh_suffix.empty() && host.ends_with(mesh_suffix)) return true;
  return std::ranges::any_of(kLocalSuffixes,
                             [&](std::string_view suffix) { return host.ends_with(suffix); });
}

}  // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
  // `inet_pton` needs a terminated string, which a view doesn't promise.
  const std::string s(text);
  IpAddress out;
  if (::inet_pton(AF_INET, s.c_str(), out.bytes.data()) == 1) return out;
  // An IPv4 address fills only the first four bytes; `v6` tells the other functions how many
  // count.
  out.v6 = true;
  if (::inet_pton(AF_INET6, s.c_str(), out.bytes.data()) == 1) return out;
  return std::nullopt;
}

std::string canonical_text(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
  return text;
}

bool is_private_ip(const IpAddress& address) {
  const std::uint8_t* b = address.bytes.data();
  if (!address.v6) return private_v4(b);
  const bool first_ten_zero = std::all_of(b, b + 10, [](std::uint8_t x) { return x == 0; });
  const bool first_fifteen_zero =
      first_ten_zero && std::all_of(b + 10, b + 15, [](std::uint8_t x) { return x == 0; });
  if (first_fifteen_zero && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;             // fe80::/10
  if ((b[0] & 0xFE) == 0xFC) return true;                             // fc00::/7
  // An IPv4 address mapped into IPv6 is judged by its last four bytes, so a private one isn't
  // missed in this form.
  if (first_ten_zero && b[10] == 0xFF && b[11] == 0xFF) return private_v4(b + 12);
  return false;
}

// The order of the cuts matters. "Radio.Example.org:8000/live" loses the path, is lowered, then
// loses the port, leaving "radio.example.org".
std::string reduce_host(std::string_view host, std::string_view mesh_suffix) {
  std::string_view h = util::trim(host);
  if (auto scheme = h.find("://"); scheme != std::string_view::npos) h.remove_prefix(scheme + 3);
  // Searching for the last '@' removes a password that itself contains one.
  if (auto at = h.rfind('@'); at != std::string_view::npos) h.remove_prefix(at + 1);
  if (auto end = h.find_first_of("/?#"); end != std::string_view::npos) h = h.substr(0, end);
  std::string lower = util::ascii_lower(h);
  std::string_view name = lower;
  if (name.starts_with('[')) {
    name.remove_prefix(1);
    if (auto close = name.find(']'); close != std::string_view::npos) name = name.substr(0, close);
  } else if (std::ranges::count(name, ':') == 1) {
    name = name.substr(0, name.find(':'));
  }
  while (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return "private";
  // Rewriting the parsed address gives different spellings of one IPv6 address the same text.
  if (auto ip = parse_ip(name)) return is_private_ip(*ip) ? "private" : canonical_text(*ip);
  if (private_name(name, mesh_suffix)) return "private";
  return std::string(first_chars(name, kMaxHostChars));
}

// The query is cut before the length is limited, so "/live?x=1" becomes "/live" and its query
// never uses up the 120 characters.
std::string reduce_mount(std::string_view mount) {
  std::string_view m = util::trim(mount);
  if (auto end = m.find_first_of("?#"); end != std::string_view::npos) m = m.substr(0, end);
  return std::string(first_chars(m, kMaxMountChars));
}

}  // namespace korvale::app::usage
