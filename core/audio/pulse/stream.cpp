#include "core/audio/pulse/stream.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/audio/pulse/context.hpp"
#include "core/util/handle.hpp"

namespace korvale::audio::pulse {

namespace {

// The fragment we ask for. With PA_STREAM_ADJUST_LATENCY the server also sets the source's
// latency to about that much, and with it the latency of a monitored sink: a 10 ms request made
// the sink, the server and every application playing into the sink wake a couple of hundred
// times a second. 50 ms keeps capture to server well under 150 ms at about 20 wake-ups a second.
constexpr pa_usec_t kFragmentUsec = 50'000;

class RecordStream final : public InputStream {
 public:
  RecordStream(DataCallback on_data, ErrorCallback on_error)
      : on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}
  ~RecordStream() override;

  std::expected<void, Error> build(const RecordTarget& target, std::chrono::milliseconds timeout);
  std::expected<void, Error> start() override;
  std::chrono::nanoseconds delivery_period() const override { return period_; }

 private:
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Waits (lock held) until done() or the deadline passes; false on time-out.
  template <class Done>
  bool wait_for(pa_context* context, Done done, std::chrono::milliseconds timeout);
  Error failure(std::string_view what) const;
  void report(StreamErrorKind kind, std::string text);

  static void on_context_state(pa_context* context, void* self);
  static void on_stream_state(pa_stream* stream, void* self);
  static void on_read(pa_stream* stream, std::size_t bytes, void* self);
  static void on_overflow(pa_stream* stream, void* self);
  static void on_moved(pa_stream* stream, void* self);
  static void on_timeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                         void* self);
  static void on_success(pa_stream* stream, int success, void* self);

  DataCallback on_data_;
  ErrorCallback on_error_;
  // Declared in this order so that the stream goes before its context, and both before the loop.
  util::Handle<pa_threaded_mainloop, pa_threaded_mainloop_free> loop_;
  Context context_;
  util::Handle<pa_stream, pa_stream_unref> stream_;
  bool timed_out_ = false;  // these three only under the main loop's lock
  bool ready_ = false;      // the stream reached READY: later failures go to on_error
  int cork_result_ = -1;
  std::chrono::nanoseconds period_ = kDefaultDeliveryPeriod;  // the fragment the server chose
};

RecordStream::~RecordStream() {
  if (!loop_) return;
  pa_threaded_mainloop_stop(loop_.get());  // joins the loop thread: no callback runs after this
  // Disconnecting calls the state callbacks at once; closing is no failure of the input.
  if (pa_stream* stream = stream_.get()) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
  }
  stream_.reset();
  if (context_) pa_context_set_state_callback(context_.get(), nullptr, nullptr);
  context_.reset();
}

template <class Done>
bool RecordStream::wait_for(pa_context* context, Done done, std::chrono::milliseconds timeout) {
  timed_out_ = false;
  pa_time_event* timer = pa_context_rttime_new(
      context, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * 1000, on_timeout, this);
  while (!done() && !timed_out_) pa_threaded_mainloop_wait(loop_.get());
  if (timer) pa_threaded_mainloop_get_api(loop_.get())->time_free(timer);
  return done();
}

Error RecordStream::failure(std::string_view what) const {
  return context_error(what, pa_context_errno(context_.get()));
}

void RecordStream::report(StreamErrorKind kind, std::string text) {
  on_error_(StreamError{kind, std::move(text)});
}

std::expected<void, Error> RecordStream::build(const RecordTarget& target,
                                               std::chrono::milliseconds timeout) {
  loop_.reset(pa_threaded_mainloop_new());
  if (!loop_) return std::unexpected(Error{"cannot create the PulseAudio main loop"});
  pa_threaded_mainloop_set_name(loop_.get(), "pulse-capture");
  if (pa_threaded_mainloop_start(loop_.get()) < 0) {
    return std::unexpected(Error{"cannot start the PulseAudio main loop"});
  }

  Lock lock(loop_.get());
  auto context = connect(
      pa_threaded_mainloop_get_api(loop_.get()), target.server,
      [&](pa_context* c, const std::function<bool()>& done) { return wait_for(c, done, timeout); },
      on_context_state, this);
  if (!context) return std::unexpected(context.error());
  context_ = std::move(*context);

  stream_.reset(
      pa_stream_new(context_.get(), "capture", &target.spec, target.map ? &*target.map : nullptr));
  pa_stream* stream = stream_.get();
  if (!stream) return std::unexpected(failure("cannot create the record stream"));
  pa_stream_set_state_callback(stream, on_stream_state, this);
  pa_stream_set_read_callback(stream, on_read, this);
  pa_stream_set_overflow_callback(stream, on_overflow, this);
  pa_stream_set_moved_callback(stream, on_moved, this);

  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &target.spec));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED |
                                                    PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream, target.source.c_str(), &attr, flags) < 0) {
    return std::unexpected(failure("cannot record"));
  }
  const bool settled = wait_for(
      context_.get(),
      [&] {
        const auto state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      timeout);
  if (!settled) return std::unexpected(Error{"the record stream did not start in time"});
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    return std::unexpected(failure("cannot record"));
  }
  if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream); got && got->fragsize > 0) {
    period_ = std::chrono::microseconds(pa_bytes_to_usec(got->fragsize, &target.spec));
  }
  ready_ = true;
  return {};
}

std::expected<void, Error> RecordStream::start() {
  Lock lock(loop_.get());
  cork_result_ = -1;
  const Operation op(pa_stream_cork(stream_.get(), 0, on_success, this));
  if (!op) return std::unexpected(failure("cannot start recording"));
  // A stream that fails meanwhile never gets its answer: the operation is cancelled.
  const auto failed = [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get())); };
  if (!wait_for(
          context_.get(), [&] { return cork_result_ >= 0 || failed(); }, std::chrono::seconds(5))) {
    return std::unexpected(Error{"the sound server did not start recording in time"});
  }
  if (cork_result_ != 1) return std::unexpected(failure("cannot start recording"));
  return {};
}

void RecordStream::on_context_state(pa_context* context, void* self) {
  auto& s = *static_cast<RecordStream*>(self);
  if (s.ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    s.report(StreamErrorKind::device_not_available,
             fmt::format("the connection to the sound server was lost ({})",
                         pa_strerror(pa_context_errno(context))));
  }
  pa_threaded_mainloop_signal(s.loop_.get(), 0);
}

void RecordStream::on_stream_state(pa_stream* stream, void* self) {
  auto& s = *static_cast<RecordStream*>(self);
  if (s.ready_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
    const int error = pa_context_errno(s.context_.get());
    if (error == PA_ERR_ACCESS) {
      s.report(StreamErrorKind::access_denied, context_error("", error).text);
    } else {
      s.report(StreamErrorKind::device_not_available,
               fmt::format("the audio device is no longer available ({})", pa_strerror(error)));
    }
  }
  pa_threaded_mainloop_signal(s.loop_.get(), 0);
}

void RecordStream::on_read(pa_stream* stream, std::size_t, void* self) {
  auto& s = *static_cast<RecordStream*>(self);
  const void* data = nullptr;
  std::size_t bytes = 0;
  // An empty queue peeks as no bytes (each call into the library is a system call or two, so
  // the readable size is not asked for first).
  while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    // A hole (data null) is audio the server lost; it delivers nothing.
    if (data) s.on_data_(SampleBuffer{SampleFormat::f32, data, bytes / sizeof(float)});
    pa_stream_drop(stream);
  }
}

void RecordStream::on_overflow(pa_stream*, void* self) {
  static_cast<RecordStream*>(self)->report(StreamErrorKind::xrun, "overrun");
}

void RecordStream::on_moved(pa_stream*, void* self) {
  static_cast<RecordStream*>(self)->report(StreamErrorKind::rerouted, "stream moved");
}

void RecordStream::on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
  auto& s = *static_cast<RecordStream*>(self);
  s.timed_out_ = true;
  pa_threaded_mainloop_signal(s.loop_.get(), 0);
}

void RecordStream::on_success(pa_stream*, int success, void* self) {
  auto& s = *static_cast<RecordStream*>(self);
  s.cork_result_ = success ? 1 : 0;
  pa_threaded_mainloop_signal(s.loop_.get(), 0);
}

}  // namespace

std::expected<std::unique_ptr<InputStream>, Error> build_record_stream(
    const RecordTarget& target, DataCallback on_data, ErrorCallback on_error,
    std::chrono::milliseconds timeout) {
  auto stream = std::make_unique<RecordStream>(std::move(on_data), std::move(on_error));
  if (auto built = stream->build(target, timeout); !built) return std::unexpected(built.error());
  return stream;
}

}  // namespace korvale::audio::pulse
