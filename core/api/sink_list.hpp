#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/api/server_profile.hpp"
#include "core/api/sink_status.hpp"
#include "core/api/target_info.hpp"
#include "core/backend/stream_wire.hpp"

namespace korvale::api {

// The mount a profile's sender shows: the Icecast mount, nothing for Shoutcast 1, "#<sid>" for
// Shoutcast 2.
std::string sink_mount(const ServerProfile& profile);

// The identity of the sender of a profile that is the `index`-th enabled one (from 0), "idle".
SinkStatus profile_sink(const ServerProfile& profile, std::int64_t index);

// Cloud mode: the running senders' statuses, then an entry for every stream × target pair of the
// cached configuration that has none ("idle", or "unsupported" when it cannot be sent).
std::vector<SinkStatus> cloud_sink_list(std::vector<SinkStatus> running,
                                        const std::vector<backend::StreamWire>& streams,
                                        const std::vector<TargetInfo>& targets);

// Standalone mode: one entry per enabled profile in profile order, taking the running sender's
// state and counters where one runs for that profile id.
std::vector<SinkStatus> standalone_sink_list(const std::vector<ServerProfile>& profiles,
                                             const std::vector<SinkStatus>& running);

}  // namespace korvale::api
