#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korvale::net {

// The origin of an absolute http(s) address as libcurl's URL parser reads it: scheme and host
// in lower case, the port with the scheme's default filled in. Pure; any thread.
struct UrlParts {
  std::string scheme;
  std::string host;  // an IPv6 address keeps its brackets
  std::string port;

  bool operator==(const UrlParts&) const = default;
};

std::optional<UrlParts> url_parts(std::string_view url);

// 127.0.0.0/8, ::1 (bracketed or not) and "localhost" in any case. Pure.
bool is_loopback_host(std::string_view host);

}  // namespace korvale::net
