#include "core/api/sink_list.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/api/stream_info.hpp"

namespace korvale::api {

namespace {
void mark_unsupported(SinkStatus& entry, const std::string& format) {
  entry.state = SinkState::Unsupported;
  entry.error_code = "unsupported_format";
  entry.error = fmt::format("format {} is not supported", format);
}
}  // namespace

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

std::vector<SinkStatus> cloud_sink_list(std::vector<SinkStatus> running,
                                        const std::vector<backend::StreamWire>& streams,
                                        const std::vector<TargetInfo>& targets) {
  std::vector<SinkStatus> list = std::move(running);
  for (const auto& stream : streams) {
    for (const auto& target : targets) {
      bool listed = std::ranges::any_of(list, [&](const SinkStatus& s) {
        return s.stream_id == stream.id && s.target == target.name;
      });
      if (listed) continue;
      SinkStatus entry{.stream_id = stream.id,
                       .stream_name = stream.name,
                       .mount = stream.mount,
                       .bitrate = stream.bitrate,
                       .target = target.name,
                       .state = SinkState::Idle};
      if (!sendable(stream)) mark_unsupported(entry, stream.format);
      list.push_back(std::move(entry));
    }
  }
  return list;
}

std::vector<SinkStatus> standalone_sink_list(const std::vector<ServerProfile>& profiles,
                                             const std::vector<SinkStatus>& running) {
  std::vector<SinkStatus> list;
  std::int64_t index = 0;
  for (const auto& profile : profiles) {
    if (!profile.enabled) continue;
    SinkStatus entry = profile_sink(profile, index++);
    auto sender = std::ranges::find_if(
        running, [&](const SinkStatus& s) { return s.profile_id == profile.id; });
    if (sender != running.end()) {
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
