#pragma once
#include <vector>

#include "core/api/sink_status.hpp"
#include "core/api/target_info.hpp"
#include "core/backend/stream_wire.hpp"

namespace korvale::backend {

// Cloud mode: the running senders' statuses, then an entry for every stream × target pair of the
// cached configuration that has none ("idle", or "unsupported" when it cannot be sent).
std::vector<api::SinkStatus> cloud_sink_list(std::vector<api::SinkStatus> running,
                                             const std::vector<StreamWire>& streams,
                                             const std::vector<api::TargetInfo>& targets);

}  // namespace korvale::backend
