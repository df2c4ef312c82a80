#include "core/audio/pulse/query.hpp"

#include <fmt/format.h>

#include <memory>

namespace korvale::audio::pulse {

namespace {

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};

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

// Runs the loop until done() or the deadline; false on time-out or a broken loop.
template <class Done>
bool run_until(pa_mainloop* loop, std::chrono::steady_clock::time_point deadline, Done done) {
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    if (pa_mainloop_dispatch(loop) < 0) return false;
  }
  return true;
}

}  // namespace

DeviceError context_error(std::string_view what, int error) {
  if (error == PA_ERR_ACCESS) {
    return {fmt::format("{} by the sound server ({})", kRecordingNotAllowed, pa_strerror(error)),
            true};
  }
  return {fmt::format("{}: {}", what, pa_strerror(error)), false};
}

pa_proplist* client_properties() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Korvale Dudezodazoz");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.korvale.broadcaster");
  return props;
}

std::expected<Snapshot, DeviceError> query(const std::optional<std::string>& server,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
  if (!loop) return std::unexpected(DeviceError{"cannot create the PulseAudio main loop"});
  pa_proplist* props = client_properties();
  std::unique_ptr<pa_context, ContextDeleter> context(
      pa_context_new_with_proplist(pa_mainloop_get_api(loop.get()), "Korvale Dudezodazoz", props));
  pa_proplist_free(props);
  if (!context) return std::unexpected(DeviceError{"cannot create a PulseAudio context"});

  if (pa_context_connect(context.get(), server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0) {
    return std::unexpected(
        context_error("cannot connect to the sound server", pa_context_errno(context.get())));
  }
  const bool settled = run_until(loop.get(), deadline, [&] {
    const auto state = pa_context_get_state(context.get());
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) return std::unexpected(DeviceError{"the sound server did not answer in time"});
  if (pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
    return std::unexpected(
        context_error("cannot connect to the sound server", pa_context_errno(context.get())));
  }

  Collector collector;
  pa_operation* ops[] = {
      pa_context_get_server_info(context.get(), on_server, &collector),
      pa_context_get_source_info_list(context.get(), on_source, &collector),
      pa_context_get_sink_info_list(context.get(), on_sink, &collector),
  };
  for (pa_operation* op : ops) {
    if (op) {
      ++collector.pending;
      pa_operation_unref(op);
    }
  }
  if (collector.pending != 3) {
    return std::unexpected(
        context_error("cannot list the sound server's devices", pa_context_errno(context.get())));
  }
  const bool answered = run_until(loop.get(), deadline, [&] {
    return collector.pending == 0 || pa_context_get_state(context.get()) != PA_CONTEXT_READY;
  });
  if (!answered) return std::unexpected(DeviceError{"the sound server did not answer in time"});
  if (collector.pending != 0) {
    return std::unexpected(context_error("lost the sound server", pa_context_errno(context.get())));
  }
  if (collector.failure != 0) {
    return std::unexpected(
        context_error("cannot list the sound server's devices", collector.failure));
  }
  return std::move(collector.snapshot);
}

}  // namespace korvale::audio::pulse
