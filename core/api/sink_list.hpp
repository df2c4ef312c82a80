#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/api/server_profile.hpp"
#include "core/api/sink_status.hpp"

namespace korvale::api {

// The mount a profile's sender shows: the Icecast mount, nothing for Shoutcast 1, "#<sid>" for
// Shoutcast 2.
std::string sink_mount(const ServerProfile& profile);

// The identity of the sender of a profile that is the `index`-th enabled one (from 0), "idle".
SinkStatus profile_sink(const ServerProfile& profile, std::int64_t index);

// Marks an entry whose format this program cannot send as "unsupported".
void mark_unsupported(SinkStatus& entry, const std::string& format);

// Standalone mode: one entry per enabled profile in profile order, taking the running sender's
// state and counters where one runs for that profile id.
std::vector<SinkStatus> standalone_sink_list(const std::vector<ServerProfile>& profiles,
                                             const std::vector<SinkStatus>& running);

}  // namespace korvale::api
