#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::app::usage {

// What the usage events may say of a stream server the user entered: a public name or address
// as it is, anything that points into a private network as "private". Pure functions.

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four
};

// An IPv4 address in dotted form or an IPv6 address (inet_pton's rules), else none.
std::optional<IpAddress> parse_ip(std::string_view text);
// inet_ntop's canonical text.
std::string canonical_text(const IpAddress& address);
// Loopback, private, link-local, shared (100.64/10), unspecified and broadcast IPv4; ::, ::1,
// fe80::/10, fc00::/7 and IPv4-mapped forms of the private IPv4 addresses.
bool is_private_ip(const IpAddress& address);

// The host part of what the user wrote as a server's host, in small letters, or "private".
std::string reduce_host(std::string_view host, std::string_view mesh_suffix);
// The mount without its query or fragment, at most 120 characters.
std::string reduce_mount(std::string_view mount);

}  // namespace korvale::app::usage
