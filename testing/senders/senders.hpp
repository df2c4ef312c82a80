#pragma once
#include <memory>

#include "core/api/signals.hpp"
#include "core/icecast/sink_handle.hpp"
#include "core/icecast/sink_timings.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/util/clock.hpp"

namespace korvale::testkit {

// Starts a real sender; throws (failing the test) when its thread cannot be started.
icecast::SinkHandle spawn_sender(icecast::SinkSpec spec,
                                 std::shared_ptr<const icecast::SourceTransport> transport,
                                 std::shared_ptr<api::Signals> signals,
                                 icecast::SinkTimings timings = {},
                                 util::ClockPtr clock = util::system_clock());

// Stops one sender the way the engine stops them all, waiting for its thread.
void stop_sender(icecast::SinkHandle handle);

}  // namespace korvale::testkit
