/*
 * Records the playback streams of chosen processes, each through its own record stream on the
 * monitor of the sink it plays to. start() connects, subscribes to changes and lists what already
 * plays; after that pass() must be called repeatedly, because the callbacks run while the client
 * iterates. consider() decides whether a stream gets a lane, and on_read() moves the lane's audio
 * into the sink object. Callbacks only mark dead lanes and store errors in shared members; reap()
 * then frees the lanes and asks whether their streams still play, and start() and pass() return
 * the errors.
 */
#include "core/audio/pulse/app_recorder.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <utility>

#include "core/audio/pulse/context.hpp"
#include "core/audio/pulse/sessions.hpp"

namespace korvale::audio::pulse {

namespace {

// About how often the server hands us recorded audio. With PA_STREAM_ADJUST_LATENCY the server
// runs the application's sink at about this latency too, so a small value wakes the server and
// the playing application many times a second (see the capture stream).
constexpr pa_usec_t kFragmentUsec = 50'000;
constexpr std::size_t kFrameBytes = kAppChannels * sizeof(std::int16_t);

constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, kAppRate, kAppChannels};

Error capture_error(const Client& client, std::string_view what) {
  return client.error(fmt::format("application capture: {}", what));
}

}  // namespace

AppRecorder::AppRecorder(std::optional<std::string> server, AppSink& sink)
    : server_(std::move(server)), sink_(sink), own_pid_(static_cast<std::uint32_t>(::getpid())) {}

// The lanes go first, while the context their streams belong to still exists. The client is reset
// here rather than with the other members, because an unanswered request still points into
// resumes_.
AppRecorder::~AppRecorder() {
  for (auto& lane : lanes_) release(*lane);
  lanes_.clear();
  client_.reset();
}

// An access refusal is returned unchanged, while other connection errors get the prefix and keep
// their kind. The wait ends once the subscription and both lists are answered and the lanes have
// settled.
std::expected<void, Error> AppRecorder::start(Clock::time_point deadline, std::stop_token stop) {
  auto client = Client::connect(server_, deadline, stop);
  if (!client) {
    if (client.error().kind == ErrorKind::access_denied) return std::unexpected(client.error());
    return std::unexpected(
        Error{fmt::format("application capture: {}", client.error().text), client.error().kind});
  }
  client_.emplace(std::move(*client));

  if (!subscribe()) return std::unexpected(capture_error(*client_, "cannot follow the streams"));
  const bool listed =
      client_->run_until([&] { return pending_ == 0 && lanes_settled(); }, deadline, stop);
  // Checked before the outcome of the wait, so a refusal is reported as such even when the
  // deadline has also passed.
  if (refusal_) return std::unexpected(*refusal_);
  if (subscribe_failed_) {
    return std::unexpected(capture_error(*client_, "cannot follow the streams"));
  }
  if (!listed) {
    if (!client_->ready()) return std::unexpected(capture_error(*client_, "lost the sound server"));
    return std::unexpected(Error{"application capture: the sound server did not answer"});
  }
  // A recording may have died during the wait; its lane is cleared and its stream asked about
  // before the first pass().
  reap();
  return {};
}

// Returns false if a request could not be issued. pending_ grows by one for each issued request,
// to 3 when all succeed, and the final callback of each takes one off.
bool AppRecorder::subscribe() {
  pa_context* context = client_->context();
  pa_context_set_subscribe_callback(context, on_subscribe, this);
  // Subscribed first, so no stream that starts while we list is missed; the sinks are listed
  // before the streams, so every stream's sink is known when its answer comes.
  const Operation ops[] = {
      Operation(
          pa_context_subscribe(context,
                               static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                   PA_SUBSCRIPTION_MASK_SINK_INPUT),
                               on_subscribed, this)),
      Operation(pa_context_get_sink_info_list(context, on_sink_listed, this)),
      Operation(pa_context_get_sink_input_info_list(context, on_sink_input_listed, this)),
  };
  bool all = true;
  for (const Operation& op : ops) {
    if (!op) {
      // No callback will come for this one, so counting it would keep pending_ above zero until
      // the deadline.
      all = false;
      continue;
    }
    ++pending_;
  }
  return all;
}

// Runs one turn of the loop and reports what its callbacks found. reap() comes before the checks
// because it can set lost_ itself, through resume().
std::expected<void, Error> AppRecorder::pass(std::chrono::milliseconds wait) {
  const bool looped = client_->iterate(wait);
  reap();
  if (refusal_) return std::unexpected(*refusal_);
  if (!looped || !client_->ready()) {
    return std::unexpected(capture_error(*client_, "lost the sound server"));
  }
  if (lost_) return std::unexpected(*lost_);
  return {};
}

AppRecorder::Lane* AppRecorder::find(std::uint32_t sink_input) {
  for (auto& lane : lanes_) {
    if (lane->sink_input == sink_input) return lane.get();
  }
  return nullptr;
}

// A dead lane counts as settled; otherwise one failed recording would hold start() until its
// deadline.
bool AppRecorder::lanes_settled() const {
  return std::all_of(lanes_.begin(), lanes_.end(), [](const auto& lane) {
    return lane->dead || pa_stream_get_state(lane->stream.get()) == PA_STREAM_READY;
  });
}

// Safe to repeat for the same stream: a live lane on the same sink is left alone, so a mere change
// event does not interrupt the sound. If stream 7 moves from sink 0 to sink 1, its lane still says
// 0, so it is detached and attached to the monitor of sink 1.
void AppRecorder::consider(const pa_sink_input_info& info, int restarts) {
  if (Lane* lane = find(info.index)) {
    if (!lane->dead && lane->sink == info.sink) return;
    detach(info.index);  // moved to another sink, or its recording ended: attach anew
  }
  if (std::find(ignored_.begin(), ignored_.end(), info.index) != ignored_.end()) return;
  // Everything the tree plays is its sound, its event sounds too: only listing leaves those out.
  const auto pid = stream_owner(info.proplist, own_pid_);
  if (!pid || !sink_.captures(*pid)) {
    // A stream's owner never joins the tree later, so the answer holds for its whole life.
    ignored_.push_back(info.index);
    return;
  }
  attach(info.index, info.sink, restarts);
}

// Each early return leaves no lane behind and the sink object untouched, since add_lane() is
// called only once the connect request has been accepted. on_resume() relies on this when it looks
// for the lane afterwards.
void AppRecorder::attach(std::uint32_t sink_input, std::uint32_t sink, int restarts) {
  const auto monitor = std::find_if(monitors_.begin(), monitors_.end(),
                                    [sink](const auto& m) { return m.first == sink; });
  if (monitor == monitors_.end()) return;  // its sink's answer is due; the next event retries

  // Allocated on its own so that its address, which the stream callbacks hold, stays the same when
  // lanes_ grows.
  auto lane = std::make_unique<Lane>(Lane{this, sink_input, sink, nullptr, restarts});
  lane->stream.reset(pa_stream_new(client_->context(), "application capture", &kSpec, nullptr));
  pa_stream* stream = lane->stream.get();
  if (!stream) return;
  // Narrows the monitor to this one stream; without it the whole mix of the sink would be
  // recorded. It has to be set before connecting.
  if (pa_stream_set_monitor_stream(stream, sink_input) < 0) return;
  pa_stream_set_state_callback(stream, on_stream_state, lane.get());
  pa_stream_set_read_callback(stream, on_read, lane.get());
  pa_buffer_attr attr;
  // The value -1 leaves a field to the server; fragsize is the one chosen here. At 48000 Hz in
  // stereo, 50 ms are 2400 frames or 9600 bytes.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &kSpec));
  // Never moved along with anything, and never keeping the user's sink awake.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
  if (pa_stream_connect_record(stream, monitor->second.c_str(), &attr, flags) < 0) {
    // The lane is destroyed on return, so no callback may keep a pointer to it.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    return;
  }
  sink_.add_lane(sink_input);
  lanes_.push_back(std::move(lane));
}

// The callbacks are cleared before disconnecting, so the resulting state change does not mark the
// lane dead. A stream that has already failed or ended is not disconnected again. The null stream
// left behind tells reap() to erase the lane, and makes a second call do nothing.
void AppRecorder::release(Lane& lane) {
  pa_stream* stream = lane.stream.get();
  if (!stream) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  lane.stream.reset();
}

// Also called for removed streams that had no lane, so remove_lane() can get an index that was
// never added.
void AppRecorder::detach(std::uint32_t sink_input) {
  if (Lane* lane = find(sink_input)) release(*lane);
  std::erase_if(lanes_, [sink_input](const auto& lane) { return lane->sink_input == sink_input; });
  sink_.remove_lane(sink_input);
}

// Done after the loop has turned, so a stream is not freed inside its own callback. Lanes are
// erased only after the loop over them, as resume() still reads the dead lane. After a refusal no
// stream is asked about again.
void AppRecorder::reap() {
  for (auto& lane : lanes_) {
    if (lane->dead) {
      release(*lane);
      sink_.remove_lane(lane->sink_input);
      if (!refusal_) resume(*lane);
    }
  }
  std::erase_if(lanes_, [](const auto& lane) { return lane->stream == nullptr; });
  std::erase_if(resumes_, [](const auto& r) { return r->answered; });
}

// A recording also ends when its stream does; only the server knows whether the stream is
// still there.
void AppRecorder::resume(const Lane& lane) {
  auto ask = std::make_unique<Resume>(
      Resume{this, lane.sink_input, lane.delivered ? 1 : lane.restarts + 1, false});
  const Operation op(
      pa_context_get_sink_input_info(client_->context(), lane.sink_input, on_resume, ask.get()));
  // Without a request no answer will ever come, so the loss is reported now instead of leaving the
  // stream silent.
  if (!op) {
    lost_ = capture_error(*client_, "cannot follow the streams");
    return;
  }
  resumes_.push_back(std::move(ask));
}

// An event carries only an index, so new and changed entries are both looked up again, while
// removals are handled at once.
void AppRecorder::on_subscribe(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* self) {
  auto& r = *static_cast<AppRecorder*>(self);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto event = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
    if (event == PA_SUBSCRIPTION_EVENT_REMOVE) {
      std::erase_if(r.monitors_, [index](const auto& m) { return m.first == index; });
    } else {
      const Operation op(pa_context_get_sink_info_by_index(context, index, on_sink, self));
    }
  } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
    if (event == PA_SUBSCRIPTION_EVENT_REMOVE) {
      r.detach(index);
      std::erase(r.ignored_, index);  // the server may give the index to a new stream
    } else {
      const Operation op(pa_context_get_sink_input_info(context, index, on_sink_input, self));
    }
  }
}

void AppRecorder::on_subscribed(pa_context*, int success, void* self) {
  auto& r = *static_cast<AppRecorder*>(self);
  if (!success) r.subscribe_failed_ = true;
  --r.pending_;
}

// Replaces the entry of a known sink, so each sink has one monitor name at most. The call that
// ends an answer has no info and is skipped.
void AppRecorder::on_sink(pa_context*, const pa_sink_info* info, int, void* self) {
  if (!info || !info->monitor_source_name) return;
  auto& monitors = static_cast<AppRecorder*>(self)->monitors_;
  std::erase_if(monitors, [info](const auto& m) { return m.first == info->index; });
  monitors.emplace_back(info->index, info->monitor_source_name);
}

void AppRecorder::on_sink_listed(pa_context* context, const pa_sink_info* info, int eol,
                                 void* self) {
  // Positive at the end of the list and negative on an error; either way it is the last call, so
  // pending_ drops once per list.
  if (eol != 0) {
    --static_cast<AppRecorder*>(self)->pending_;
    return;
  }
  on_sink(context, info, eol, self);
}

void AppRecorder::on_sink_input(pa_context*, const pa_sink_input_info* info, int, void* self) {
  if (info) static_cast<AppRecorder*>(self)->consider(*info);
}

void AppRecorder::on_sink_input_listed(pa_context* context, const pa_sink_input_info* info, int eol,
                                       void* self) {
  if (eol != 0) {
    --static_cast<AppRecorder*>(self)->pending_;
    return;
  }
  on_sink_input(context, info, eol, self);
}

// A found stream brings two calls, one with the info and one for the end, so the request is only
// marked answered here and freed later by reap(). Above kMaxRestarts nothing is attached; unless
// an event has meanwhile given the stream a live lane, the missing lane then becomes the error
// that pass() returns.
void AppRecorder::on_resume(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  auto& ask = *static_cast<Resume*>(data);
  if (ask.answered) return;  // the end of the answer
  ask.answered = true;
  if (!info || eol != 0) return;  // the stream has ended: so has its sound
  AppRecorder& r = *ask.owner;
  if (ask.restarts <= kMaxRestarts) r.consider(*info, ask.restarts);
  const Lane* lane = r.find(ask.sink_input);
  if (!lane || lane->dead) {
    r.lost_ = Error{"application capture: a stream of the application can no longer be recorded"};
  }
}

// Only marks the lane; reap() releases it. The context's error is read right here, before a later
// request can change it.
void AppRecorder::on_stream_state(pa_stream* stream, void* data) {
  auto& lane = *static_cast<Lane*>(data);
  const auto state = pa_stream_get_state(stream);
  if (PA_STREAM_IS_GOOD(state)) return;
  lane.dead = true;
  AppRecorder& r = *lane.owner;
  if (state == PA_STREAM_FAILED && pa_context_errno(r.client_->context()) == PA_ERR_ACCESS) {
    r.refusal_ = context_error("", PA_ERR_ACCESS);
  }
}

// The capture callback: straight from the server's buffer to the sink.
void AppRecorder::on_read(pa_stream* stream, std::size_t, void* data) {
  auto& lane = *static_cast<Lane*>(data);
  AppRecorder& r = *lane.owner;
  lane.delivered = true;
  const void* bytes = nullptr;
  std::size_t size = 0;
  while (pa_stream_readable_size(stream) > 0) {
    // A size of zero means the buffer is empty, and then there is nothing to drop. Null bytes with
    // a size are a gap, which is filled with silence of the same length to keep the timing.
    if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) break;
    const std::size_t frames = size / kFrameBytes;
    if (bytes) {
      r.sink_.write(lane.sink_input,
                    std::span(static_cast<const std::int16_t*>(bytes), frames * kAppChannels));
    } else {
      r.sink_.write_silence(lane.sink_input, frames);  // audio the server lost
    }
    // Needed after a gap too; otherwise the next peek would return the same fragment again.
    pa_stream_drop(stream);
  }
  r.sink_.touch();
}

}  // namespace korvale::audio::pulse
