#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/net/tls_context.hpp"

namespace korvale::app::updater {

// The limits of one update request. Zero means none.
struct FetchLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{0};      // the whole request, body included
  std::size_t stall_bytes_per_second = 0;  // slower than this for stall_time ends the request
  std::chrono::seconds stall_time{0};
  std::size_t max_body = 0;  // checked on Content-Length and while reading
};

struct FetchRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  bool allow_loopback_http = false;  // http only to a loopback host (the tests' fake host)
};

// A reply whose whole body arrived.
struct Fetched {
  std::uint16_t status = 0;
  std::string body;
};

// An https address, or http to a loopback host when allowed (the tests' fake host). Pure.
std::expected<void, std::string> check_address(std::string_view url, bool allow_loopback_http);

// One GET on libcurl: https only (see allow_loopback_http), no redirect, TLS as `tls` fixes it.
// The body is gathered once, its room reserved from Content-Length, so a package is held in
// memory only once. Errors never hold the address. Blocking; any thread.
std::expected<Fetched, std::string> fetch(const FetchRequest& request, const FetchLimits& limits,
                                          const net::TlsConfig& tls);

}  // namespace korvale::app::updater
