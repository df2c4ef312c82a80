/*
 * Completes the running senders' statuses with an entry for each stream and target pair not yet
 * listed, matching by stream id and target name.
 */
#include "core/backend/cloud_sink_list.hpp"

#include <algorithm>
#include <utility>

#include "core/api/sink_list.hpp"
#include "core/backend/stream_info.hpp"

namespace korvale::backend {

using api::SinkState;
using api::SinkStatus;

std::vector<SinkStatus> cloud_sink_list(std::vector<SinkStatus> running,
                                        const std::vector<StreamWire>& streams,
                                        const std::vector<api::TargetInfo>& targets) {
  std::vector<SinkStatus> list = std::move(running);
  for (const auto& stream : streams) {
    for (const auto& target : targets) {
      // The search also covers entries appended by earlier turns, so a pair repeated in the
      // configuration is listed once.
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
      // Without this step the entry stays Idle; the format goes in for the error text.
      if (!sendable(stream)) api::mark_unsupported(entry, stream.format);
      list.push_back(std::move(entry));
    }
  }
  return list;
}

}  // namespace korvale::backend
