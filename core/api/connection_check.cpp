/*
 * Judges a server profile by its format and mount alone, without connecting, and builds the
 * ready-made reply for a sender that is already connected.
 */
#include "core/api/connection_check.hpp"

#include "core/api/server_profile.hpp"
#include "core/util/text.hpp"

namespace korvale::api {

namespace {
ConnectionTest refusal(std::string code, std::string detail) {
  return ConnectionTest{.ok = false, .error_code = std::move(code), .detail = std::move(detail)};
}
}  // namespace

std::optional<ConnectionTest> refuse_before_connecting(const ServerProfile& profile) {
  // A blank format passes here. The format goes before the mount, so a profile wrong in both
  // reports unsupported_format.
  if (!util::trim(profile.format).empty() && !streamable(profile)) {
    return refusal("unsupported_format", "only MP3 can be sent");
  }
  // An empty or blank mount is refused too, but only for Icecast.
  if (profile.kind == ServerKind::Icecast && !util::trim(profile.mount).starts_with('/')) {
    return refusal("mount_invalid", "an Icecast mount starts with /");
  }
  return std::nullopt;
}

ConnectionTest connected_on_air(std::uint64_t elapsed_ms) {
  return ConnectionTest{.ok = true, .detail = "connected now (on air)", .elapsed_ms = elapsed_ms};
}

}  // namespace korvale::api
