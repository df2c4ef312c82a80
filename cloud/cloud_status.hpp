#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "cloud/cloud_error.hpp"
#include "core/json/codec.hpp"

namespace korvale::cloud {

// The link's state as the window shows it; "linking" is never stored.
enum class LinkState : std::uint8_t { unlinked, linking, linked, revoked };

constexpr std::array<std::string_view, 4> json_names(LinkState) {
  return {"unlinked", "linking", "linked", "revoked"};
}

// The dashboard link's status: the result of the window's cloud requests and the payload of the
// event "cloud". Compact JSON, every key always written. A plain value; any thread.
struct CloudStatus {
  LinkState state = LinkState::unlinked;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_url;
  std::optional<std::string> verification_url_complete;
  std::optional<std::string> expires_at;
  std::optional<std::string> email;
  std::optional<std::string> last_ok;
  std::optional<CloudError> last_error;
  std::optional<std::string> mode;

  bool operator==(const CloudStatus&) const = default;

  static auto json_fields() {
    using S = CloudStatus;
    return std::tuple{json::field("state", &S::state),
                      json::field("userCode", &S::user_code),
                      json::field("verificationUrl", &S::verification_url),
                      json::field("verificationUrlComplete", &S::verification_url_complete),
                      json::field("expiresAt", &S::expires_at),
                      json::field("email", &S::email),
                      json::field("lastOk", &S::last_ok),
                      json::field("lastError", &S::last_error),
                      json::field("mode", &S::mode)};
  }
};

}  // namespace korvale::cloud
