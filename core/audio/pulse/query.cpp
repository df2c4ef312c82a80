/*
 * Asks a PulseAudio server for its defaults, sources and sinks and gathers the answers into one
 * Snapshot. query() sends three requests together, then runs the client until the callbacks have
 * counted pending down to zero, the connection drops or the deadline passes. The callbacks share
 * one Collector on query()'s stack and copy what they keep, since the info structs last only for
 * the call. A refusal, a lost connection or a time-out gives an error, not a partial listing.
 */
#include "core/audio/pulse/query.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/audio/pulse/client.hpp"

namespace korvale::audio::pulse {

namespace {

// Collects the answers of the three introspection calls.
struct Collector {
  Snapshot snapshot;
  int pending = 0;
  int failure = 0;  // the error of a refused answer; the listing is then incomplete
};

Endpoint from_source(const pa_source_info& info) {
  Endpoint e;
  e.kind = Endpoint::Kind::source;
  e.name = info.name ? info.name : "";
  e.description = info.description ? info.description : "";
  // An ordinary source carries PA_INVALID_INDEX here instead of a sink's index.
  e.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  e.spec = info.sample_spec;
  e.map = info.channel_map;
  return e;
}

Endpoint from_sink(const pa_sink_info& info) {
  Endpoint e;
  e.kind = Endpoint::Kind::sink;
  e.name = info.name ? info.name : "";
  e.description = info.description ? info.description : "";
  e.monitor_source = info.monitor_source_name ? info.monitor_source_name : "";
  e.spec = info.sample_spec;
  e.map = info.channel_map;
  return e;
}

void on_server(pa_context* context, const pa_server_info* info, void* data) {
  auto& c = *static_cast<Collector*>(data);
  // No info means the request was refused. The code is saved now because the context keeps only
  // its latest error.
  if (!info) c.failure = pa_context_errno(context);
  if (info) {
    c.snapshot.default_source = info->default_source_name ? info->default_source_name : "";
    c.snapshot.default_sink = info->default_sink_name ? info->default_sink_name : "";
  }
  --c.pending;
}

void on_source(pa_context* context, const pa_source_info* info, int eol, void* data) {
  auto& c = *static_cast<Collector*>(data);
  // A negative end marker is a refusal, not the end of a complete list.
  if (eol < 0) c.failure = pa_context_errno(context);
  // A nonzero marker of either sign closes the list: two sources take three calls but lower
  // pending once.
  if (eol) {
    --c.pending;
  } else if (info) {
    c.snapshot.sources.push_back(from_source(*info));
  }
}

void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* data) {
  auto& c = *static_cast<Collector*>(data);
  // A negative end marker is a refusal, not the end of a complete list.
  if (eol < 0) c.failure = pa_context_errno(context);
  if (eol) {
    --c.pending;
  } else if (info) {
    c.snapshot.sinks.push_back(from_sink(*info));
  }
}

}  // namespace

std::expected<Snapshot, Error> query(const std::optional<std::string>& server,
                                     std::chrono::milliseconds timeout) {
  // One deadline covers both connecting and listing, so a slow connect leaves less time for the
  // answers.
  const auto deadline = Client::Clock::now() + timeout;
  auto client = Client::connect(server, deadline);
  if (!client) return std::unexpected(client.error());

  pa_context* context = client->context();
  Collector collector;
  const Operation ops[] = {
      Operation(pa_context_get_server_info(context, on_server, &collector)),
      Operation(pa_context_get_source_info_list(context, on_source, &collector)),
      Operation(pa_context_get_sink_info_list(context, on_sink, &collector)),
  };
  // Answers are dispatched only while the loop runs, so no callback can lower pending before it is
  // counted here.
  for (const Operation& op : ops) {
    if (op) ++collector.pending;
  }
  if (collector.pending != 3) {
    return std::unexpected(client->error("cannot list the sound server's devices"));
  }
  // A dropped connection also ends the wait, so a true result with pending above zero means the
  // server was lost.
  const bool answered =
      client->run_until([&] { return collector.pending == 0 || !client->ready(); }, deadline);
  if (!answered) return std::unexpected(Error{"the sound server did not answer in time"});
  if (collector.pending != 0) return std::unexpected(client->error("lost the sound server"));
  if (collector.failure != 0) {
    return std::unexpected(
        context_error("cannot list the sound server's devices", collector.failure));
  }
  return std::move(collector.snapshot);
}

}  // namespace korvale::audio::pulse
