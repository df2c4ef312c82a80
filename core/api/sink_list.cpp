/*
 * Builds the sender list of standalone mode from the stored profiles. Each enabled profile first
 * becomes an idle entry, which then takes over a running sender's progress or, failing that, is
 * marked when its format cannot be sent.
 */
#include "core/api/sink_list.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace korvale::api {

void mark_unsupported(SinkStatus& entry, const std::string& format) {
  entry.state = SinkState::Unsupported;
  // Code and text are set together, as SinkStatus requires.
  entry.error_code = "unsupported_format";
  entry.error = fmt::format("format {} is not supported", format);
}

std::string sink_mount(const ServerProfile& profile) {
  switch (profile.kind) {
    case ServerKind::Icecast:
      return profile.mount;
    case ServerKind::Shoutcast1:
      return "";
    case ServerKind::Shoutcast2:
      break;
  }
  return fmt::format("#{}", sid(profile));
}

SinkStatus profile_sink(const ServerProfile& profile, std::int64_t index) {
  return SinkStatus{.stream_id = index,
                    .stream_name = profile.name,
                    .mount = sink_mount(profile),
                    .bitrate = profile.bitrate,
                    .target = profile.name,
                    .state = SinkState::Idle,
                    .profile_id = profile.id,
                    .listen_url = effective_listen_url(profile)};
}

std::vector<SinkStatus> standalone_sink_list(const std::vector<ServerProfile>& profiles,
                                             const std::vector<SinkStatus>& running) {
  std::vector<SinkStatus> list;
  std::int64_t index = 0;
  for (const auto& profile : profiles) {
    if (!profile.enabled) continue;
    // Only enabled profiles advance the index: with the second of three disabled, the others get 0
    // and 1.
    SinkStatus entry = profile_sink(profile, index++);
    // Matched by profile id, since positions shift when a profile is switched on or off.
    auto sender = std::ranges::find_if(
        running, [&](const SinkStatus& s) { return s.profile_id == profile.id; });
    if (sender != running.end()) {
      // Name, mount, bitrate and address stay those of the current profile, even if the sender was
      // started with older ones.
      entry.state = sender->state;
      entry.error_code = sender->error_code;
      entry.error = sender->error;
      entry.since = sender->since;
      entry.bytes_sent = sender->bytes_sent;
      entry.reconnects = sender->reconnects;
    } else if (!streamable(profile)) {
      mark_unsupported(entry, profile.format);
    }
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace korvale::api
