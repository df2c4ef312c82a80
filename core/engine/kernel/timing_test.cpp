/*
 * Pins the default of each period and timeout in Timing, so that a changed default has to be
 * changed here as well. A table pairs the fields with their expected values, and a loop compares
 * them. The closing comparison counts fields by their size in bytes, which works only while Timing
 * holds nothing but millisecond durations.
 */
#include "core/engine/timing.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

TEST(Timing, DefaultsAreTheProducts) {
  const Timing t;
  const struct {
    std::string_view name;
    // Both columns are milliseconds, so entries written in seconds convert without loss: 2s is
    // stored as 2000 ms.
    ms actual;
    ms expected;
  } kDefaults[] = {
      {"publisher_period", t.publisher_period, 100ms},
      {"persist_retry", t.persist_retry, 1s},
      {"snapshot_file_period", t.snapshot_file_period, 2s},
      {"heartbeat_idle", t.heartbeat_idle, 1s},
      {"heartbeat_default", t.heartbeat_default, 10s},
      {"heartbeat_min", t.heartbeat_min, 1s},
      {"heartbeat_max", t.heartbeat_max, 60s},
      {"heartbeat_superseded", t.heartbeat_superseded, 300ms},
      {"retry_stale", t.retry_stale, 300ms},
      {"retry_revoked", t.retry_revoked, 60s},
      {"retry_unreachable", t.retry_unreachable, 5s},
      {"retry_other", t.retry_other, 10s},
      {"backend_connect", t.backend_connect, 10s},
      {"backend_request", t.backend_request, 20s},
      {"title_period", t.title_period, 250ms},
      {"metadata_connect", t.metadata_connect, 5s},
      {"metadata_request", t.metadata_request, 5s},
      {"push_backoff", t.push_backoff, 15s},
      {"control_period", t.control_period, 1s},
      {"control_result_poll", t.control_result_poll, 100ms},
      {"control_running_wait", t.control_running_wait, 20s},
      {"devices_period", t.devices_period, 1s},
      {"devices_rescan", t.devices_rescan, 30s},
      {"devices_cache", t.devices_cache, 30s},
      {"take_deadline", t.take_deadline, 120s},
      {"sink_join", t.sink_join, 3s},
      {"keychain", t.keychain, 3s},
      {"inhibitor_release", t.inhibitor_release, 1s},
  };
  // EXPECT lets the loop go on, so one run lists all wrong defaults by name.
  for (const auto& d : kDefaults) EXPECT_EQ(d.actual, d.expected) << d.name;
  // A period added to the struct must be pinned here too.
  EXPECT_EQ(sizeof(Timing), std::size(kDefaults) * sizeof(ms));
}

}  // namespace
}  // namespace korvale::engine
