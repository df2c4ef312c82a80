/*
 * Resolves a host name and tries its addresses in the resolver's order until one connects. A
 * failed lookup, an empty result and a failed connection each end in a ConnectError that names the
 * host.
 */
#include "core/icecast/connect_tcp.hpp"

#include <fmt/format.h>

#include <utility>

namespace korvale::icecast {

std::expected<net::TcpStream, ConnectError> connect_tcp(const std::string& host, std::uint16_t port,
                                                        std::chrono::milliseconds timeout,
                                                        const net::Resolver& resolver) {
  auto addresses = resolver(host, port);
  if (!addresses) {
    return std::unexpected(
        ConnectError::dns(fmt::format("resolve {}: {}", host, addresses.error())));
  }
  // Without this check the loop would not run and an empty IoError would be reported.
  if (addresses->empty()) {
    return std::unexpected(ConnectError::dns(fmt::format("resolve {}: no address", host)));
  }
  net::IoError last;
  for (const auto& address : *addresses) {
    auto stream = net::connect_address(address, timeout);
    if (stream) return std::move(*stream);
    // Overwrites the failure before it: if the first address times out and the second refuses, the
    // caller sees the refusal.
    last = std::move(stream.error());
  }
  return std::unexpected(io_to_connect_error(last, fmt::format("connect {}:{}", host, port)));
}

}  // namespace korvale::icecast
