#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"

namespace korvale::api {

enum class ServerKind { Icecast, Shoutcast1, Shoutcast2 };

constexpr auto json_names(ServerKind) {
  return std::array<std::string_view, 3>{"icecast", "shoutcast1", "shoutcast2"};
}

// One stream server of the user's own (standalone mode); a plain value. The password is never
// part of it: the engine keeps it in the secret store, so no JSON form of a profile carries it
// (a "password" key given to the reader is skipped like any unknown key).
struct ServerProfile {
  std::string id{};  // empty until first saved
  std::string name{};
  bool enabled = true;
  ServerKind kind = ServerKind::Icecast;
  std::string host{};
  std::uint16_t port = 8000;
  bool tls = false;
  std::string mount{};  // Icecast only
  std::string username = "source";
  std::optional<std::uint32_t> stream_id{};  // Shoutcast 2; see `sid`
  std::string format = "mp3";
  std::uint32_t bitrate = 128;  // kbit/s
  bool is_public = false;
  std::string station_name{};
  std::string description{};
  std::string genre{};
  std::string url{};
  std::optional<std::string> listen_url{};  // overrides the derived address when not blank

  bool operator==(const ServerProfile&) const = default;

  static constexpr std::string_view kJsonName = "ServerProfile";
  static auto json_fields() {
    using P = ServerProfile;
    constexpr auto kKeep = json::Missing::keep_default;
    return std::tuple{json::field("id", &P::id, kKeep),
                      json::field("name", &P::name, kKeep),
                      json::field("enabled", &P::enabled, kKeep),
                      json::field("kind", &P::kind, kKeep),
                      json::field("host", &P::host, kKeep),
                      json::field("port", &P::port, kKeep),
                      json::field("tls", &P::tls, kKeep),
                      json::field("mount", &P::mount, kKeep),
                      json::field("username", &P::username, kKeep),
                      json::field("streamId", &P::stream_id),
                      json::field("format", &P::format, kKeep),
                      json::field("bitrate", &P::bitrate, kKeep),
                      json::field("public", &P::is_public, kKeep),
                      json::field("stationName", &P::station_name, kKeep),
                      json::field("description", &P::description, kKeep),
                      json::field("genre", &P::genre, kKeep),
                      json::field("url", &P::url, kKeep),
                      json::field("listenUrl", &P::listen_url)};
  }
};

// The profile's format can be sent (MP3 in any letter case, nothing trimmed).
bool streamable(const ServerProfile& profile);

// The Shoutcast 2 stream id to use: "streamId" when set and not 0, else 1.
std::uint32_t sid(const ServerProfile& profile);

// Where listeners hear the stream: the user's "listenUrl" when not blank, otherwise derived from
// scheme, host, port and the kind's path; nothing without a host or with port 0.
std::optional<std::string> effective_listen_url(const ServerProfile& profile);

}  // namespace korvale::api
