/*
 * Derives what a server profile leaves implicit: whether it can be sent, its stream id and its
 * public address.
 */
#include "core/api/server_profile.hpp"

#include <fmt/format.h>

#include "core/api/mp3_format.hpp"
#include "core/util/text.hpp"

namespace korvale::api {

bool streamable(const ServerProfile& profile) { return is_mp3_format(profile.format); }

std::uint32_t sid(const ServerProfile& profile) {
  // A missing id and 0 both take the fallback, so the optional is dereferenced only when it holds
  // a value.
  return profile.stream_id.value_or(0) != 0 ? *profile.stream_id : 1;
}

std::optional<std::string> effective_listen_url(const ServerProfile& profile) {
  if (profile.listen_url) {
    std::string_view given = util::trim(*profile.listen_url);
    if (!given.empty()) return std::string(given);
  }
  if (util::trim(profile.host).empty() || profile.port == 0) return std::nullopt;

  // A host holding a colon is an IPv6 address; stored hosts never carry the brackets.
  std::string host =
      profile.host.find(':') != std::string::npos ? "[" + profile.host + "]" : profile.host;
  std::string path;
  switch (profile.kind) {
    case ServerKind::Icecast:
      path = profile.mount;
      break;
    case ServerKind::Shoutcast1:
      path = "/;";
      break;
    case ServerKind::Shoutcast2:
      path = fmt::format("/stream/{}/", sid(profile));
      break;
  }
  return fmt::format("{}://{}:{}{}", profile.tls ? "https" : "http", host, profile.port, path);
}

}  // namespace korvale::api
