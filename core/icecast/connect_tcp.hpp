#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "core/icecast/connect_error.hpp"
#include "core/net/socket.hpp"

namespace korvale::icecast {

// Resolves the host and connects to the first address that accepts within `timeout` (each
// address gets the whole time-out). Failures: Dns "resolve {host}: ...", or the last address's
// failure through io_to_connect_error with "connect {host}:{port}".
std::expected<net::TcpStream, ConnectError> connect_tcp(const std::string& host, std::uint16_t port,
                                                        std::chrono::milliseconds timeout,
                                                        const net::Resolver& resolver);

}  // namespace korvale::icecast
