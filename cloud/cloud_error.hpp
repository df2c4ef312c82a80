#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"

namespace korvale::cloud {

// The dashboard link's error, shown in the window and answered to its requests: one of 11 codes,
// three of which carry a text. A plain value; any thread.
class CloudError {
 public:
  enum class Code : std::uint8_t {
    NotStandalone,
    AlreadyLinked,
    LinkExpired,
    LinkDenied,
    CloudUnavailable,
    RateLimited,
    UnlinkOffline,
    // The codes from here on carry a text.
    BackendUnreachable,
    Backend,
    Storage,
    Stopped,
  };
  static constexpr std::size_t kCodeCount = 11;

  static constexpr bool carries_detail(Code code) {
    return code == Code::BackendUnreachable || code == Code::Backend || code == Code::Storage;
  }

  // A text-carrying code without a text gets the empty one; the others drop it.
  explicit CloudError(Code code, std::string detail = {});

  Code code() const { return code_; }
  const std::optional<std::string>& detail() const { return detail_; }

  // "code", or "code: detail" for the three text codes.
  std::string display() const;

  bool operator==(const CloudError&) const = default;

  // {"code":…} with "detail" after it for the three text codes.
  void json_write(json::Writer& w) const;

 private:
  Code code_;
  std::optional<std::string> detail_;
};

constexpr std::array<std::string_view, CloudError::kCodeCount> json_names(CloudError::Code) {
  return {"not_standalone",    "already_linked", "link_expired",   "link_denied",
          "cloud_unavailable", "rate_limited",   "unlink_offline", "backend_unreachable",
          "backend",           "storage",        "stopped"};
}

}  // namespace korvale::cloud
