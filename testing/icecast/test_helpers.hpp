#pragma once
// Shared by the icecast module's tests only.
#include <ostream>
#include <string>
#include <vector>

#include "core/icecast/connect_error.hpp"
#include "core/icecast/source_request.hpp"
#include "core/icecast/timings.hpp"
#include "core/net/socket.hpp"

namespace korvale::icecast {

inline void PrintTo(const ConnectError& error, std::ostream* out) { *out << describe(error); }

namespace test {

using namespace std::chrono_literals;

// Short time-outs so that no test waits for the product's seconds.
inline Timings fast_timings() {
  Timings t;
  t.connect = 1000ms;
  t.read = 2000ms;
  t.write = 2000ms;
  t.reply_deadline = 2000ms;
  t.continue_grace = 300ms;
  t.refusal_body = 300ms;
  t.probe = 500ms;
  return t;
}

// Every name resolves to these loopback addresses (in this order), so tests never depend on
// real name resolution.
inline net::Resolver loopback_resolver(std::vector<std::string> ips = {"127.0.0.1"}) {
  return [ips](const std::string&,
               std::uint16_t port) -> std::expected<std::vector<net::SocketAddress>, std::string> {
    std::vector<net::SocketAddress> out;
    for (const auto& ip : ips) out.push_back(*net::SocketAddress::parse(ip, port));
    return out;
  };
}

inline SourceRequest icecast_request(std::uint16_t port) {
  SourceRequest r;
  r.host = "127.0.0.1";
  r.port = port;
  r.mount = "/live";
  r.username = "source";
  r.password = "s3cret-pw";
  r.user_agent = "KorvaleBroadcaster/1.2.3";
  r.name = "Radio Test";
  r.description = "Radio Test Morning";
  r.bitrate = 128;
  r.sample_rate = 44100;
  r.channels = 2;
  return r;
}

}  // namespace test
}  // namespace korvale::icecast
