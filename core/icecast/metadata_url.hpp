#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::icecast {

// The addresses of the servers' title updates, sent while a stream is on air. Pure; any thread.

// Icecast: "{scheme}://{host}:{port}/admin/metadata?mount=..&mode=updinfo&song=..". The request
// authenticates with the source credentials in an Authorization header.
std::string metadata_url(std::string_view host, std::uint16_t port, bool tls,
                         std::string_view mount, std::string_view song);

// Shoutcast: "{scheme}://{host}:{port}/admin.cgi?[sid=..&]pass=..&mode=updinfo&song=..", with
// the sid for version 2 servers only. The address carries the source password: it is a secret,
// never logged nor put into an error text (HTTP client messages that may quote the address
// included).
std::string shoutcast_metadata_url(std::string_view host, std::uint16_t port, bool tls,
                                   std::optional<std::uint32_t> sid, std::string_view password,
                                   std::string_view song);

}  // namespace korvale::icecast
