#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "core/engine/tasks/metadata_http.hpp"
#include "core/net/tls_context.hpp"

namespace korvale::engine {

// The product's client of the metadata updates, on core/net's single GET (net::http_get):
// HTTP/1.1 only, TLS as the configuration fixes it (its roots and verification), `user_agent`
// unless a request names its own, connecting within `connect`, each request within its own
// time-out. It follows no redirect, so the credentials of a request reach its own host only; a
// reply body is read up to kMaxBody. Fails with "http client: {}" when libcurl cannot be set up.
// Any thread.
std::expected<std::shared_ptr<MetadataHttp>, std::string> make_metadata_http(
    std::string user_agent, std::shared_ptr<const net::TlsConfig> tls,
    std::chrono::milliseconds connect);

inline constexpr std::size_t kMaxMetadataBody = 64 * 1024;

}  // namespace korvale::engine
