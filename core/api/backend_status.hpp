#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/api/core_error.hpp"
#include "core/json/codec.hpp"

namespace korvale::api {

// How a recorded service failure changes the status.
enum class FailureKind {
  Revocation,  // the service declared this device's credentials revoked
  Transport,   // no HTTP answer arrived
  Other,
};

// The engine's running account of its contact with the broadcasting service. A plain value;
// the engine keeps its copy under the state lock.
struct BackendStatus {
  std::string url;
  bool reachable = false;
  std::optional<std::string> last_ok;            // RFC 3339 UTC, whole seconds
  std::optional<std::string> unreachable_since;  // start of the current outage
  std::optional<CoreError> last_error;
  bool revoked = false;

  // The record at engine start; the base address loses surrounding white space and then
  // every trailing "/".
  static BackendStatus at_start(std::string_view base_url);

  // `now` is the time text of the moment the event is recorded.
  void record_success(std::string_view now);
  void record_failure(CoreError error, FailureKind kind, std::string_view now);

  bool operator==(const BackendStatus&) const = default;

  static constexpr std::string_view kJsonName = "BackendStatus";
  static auto json_fields() {
    using json::Missing;
    return std::tuple{json::field("url", &BackendStatus::url, Missing::keep_default),
                      json::field("reachable", &BackendStatus::reachable, Missing::keep_default),
                      json::field("lastOk", &BackendStatus::last_ok),
                      json::field("unreachableSince", &BackendStatus::unreachable_since),
                      json::field("lastError", &BackendStatus::last_error),
                      json::field("revoked", &BackendStatus::revoked, Missing::keep_default)};
  }
};

}  // namespace korvale::api
