#pragma once
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/audio/app_host.hpp"
#include "core/audio/pulse/client.hpp"
#include "core/util/handle.hpp"

namespace korvale::audio::pulse {

// An application recording on the sound server: every playback stream (sink input) that the
// sink captures is recorded through a record stream attached to that sink input on its sink's
// monitor, and handed to the sink as a lane; subscribed stream events follow the streams the
// application opens, moves and closes. When the server ends a recording while its stream goes
// on (the recording was killed, the stream's sink went away), the stream is recorded anew; a
// stream that cannot be kept recorded fails the recording, so that the input is reopened
// rather than left silent. The recording format is kAppRate stereo 16-bit.
// One thread only: start() and pass() on the thread that made it.
class AppRecorder final : public AppRecording {
 public:
  AppRecorder(std::optional<std::string> server, AppSink& sink);
  ~AppRecorder() override;
  AppRecorder(const AppRecorder&) = delete;
  AppRecorder& operator=(const AppRecorder&) = delete;

  // Connects, subscribes to stream events and attaches the streams the sink captures now.
  std::expected<void, Error> start(Clock::time_point deadline, std::stop_token stop) override;
  // Fails on the loss of the sound server, a refusal to record or a stream that cannot be kept
  // recorded.
  std::expected<void, Error> pass(std::chrono::milliseconds wait) override;

  // How often in a row a stream is recorded anew while no recording of it delivers audio.
  static constexpr int kMaxRestarts = 3;

 private:
  struct Lane {
    AppRecorder* owner = nullptr;
    std::uint32_t sink_input = 0;
    std::uint32_t sink = 0;
    util::Handle<pa_stream, pa_stream_unref> stream;
    int restarts = 0;        // times in a row the stream was recorded anew without audio
    bool delivered = false;  // this recording has delivered audio
    bool dead = false;       // failed or ended; released after the loop's pass
  };
  // A stream whose recording ended: asked after, to record it anew if it still plays.
  struct Resume {
    AppRecorder* owner = nullptr;
    std::uint32_t sink_input = 0;
    int restarts = 0;
    bool answered = false;
  };

  bool subscribe();
  void consider(const pa_sink_input_info& info, int restarts = 0);
  void attach(std::uint32_t sink_input, std::uint32_t sink, int restarts);
  void resume(const Lane& lane);
  void detach(std::uint32_t sink_input);
  void release(Lane& lane);
  // Releases the lanes whose stream failed or ended.
  void reap();
  Lane* find(std::uint32_t sink_input);
  bool lanes_settled() const;

  static void on_subscribe(pa_context* context, pa_subscription_event_type_t type,
                           std::uint32_t index, void* self);
  static void on_subscribed(pa_context* context, int success, void* self);
  static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* self);
  static void on_sink_listed(pa_context* context, const pa_sink_info* info, int eol, void* self);
  static void on_sink_input(pa_context* context, const pa_sink_input_info* info, int eol,
                            void* self);
  static void on_sink_input_listed(pa_context* context, const pa_sink_input_info* info, int eol,
                                   void* self);
  static void on_resume(pa_context* context, const pa_sink_input_info* info, int eol, void* resume);
  static void on_stream_state(pa_stream* stream, void* lane);
  static void on_read(pa_stream* stream, std::size_t bytes, void* lane);

  std::optional<std::string> server_;
  AppSink& sink_;
  std::uint32_t own_pid_;
  std::optional<Client> client_;
  std::vector<std::pair<std::uint32_t, std::string>> monitors_;  // sink index, monitor source
  std::vector<std::uint32_t> ignored_;                           // sink inputs of other processes
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::unique_ptr<Resume>> resumes_;  // until answered
  int pending_ = 0;                               // answers still due before start() is done
  bool subscribe_failed_ = false;
  std::optional<Error> refusal_;  // the server refused to let us record
  std::optional<Error> lost_;     // a stream that plays could not be kept recorded
};

}  // namespace korvale::audio::pulse
