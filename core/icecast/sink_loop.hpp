#pragma once
#include <memory>

#include "core/encoder/frame_queue.hpp"
#include "core/icecast/sink_handle.hpp"
#include "core/icecast/sink_shared.hpp"
#include "core/icecast/sink_timings.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/util/clock.hpp"

namespace korvale::icecast {

// The body of a sender thread: connects, sends, reconnects, until stopped or until no feed is
// left. Ends with the status idle. Every interval and deadline is measured on `clock`.
void run_sender(SinkSpec spec, std::shared_ptr<const SourceTransport> transport,
                std::shared_ptr<SinkShared> shared, std::shared_ptr<encoder::FrameQueue> queue,
                SinkTimings timings, util::ClockPtr clock);

}  // namespace korvale::icecast
