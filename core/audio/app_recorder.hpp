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

#include "core/audio/app_mixer.hpp"
#include "core/audio/input_health.hpp"
#include "core/audio/pulse_client.hpp"
#include "core/audio/sample_ring.hpp"

namespace korvale::audio {

// What the "app-capture" thread does: it records every playback stream (sink input) of one
// process tree through a record stream attached to that sink input on its sink's monitor,
// mixes them into the sample ring, follows the streams the application opens and closes, and
// watches the process itself. The user's routing is left alone: no stream is moved, no device
// made. The recording format is 48 kHz stereo 16-bit; the server converts to it.
// One thread only: start() and run() on the thread that made it.
class AppRecorder {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::uint32_t kRate = 48000;
  static constexpr std::uint16_t kChannels = 2;
  // A wait on the sound server lasts at most this long; the process is checked every tenth.
  static constexpr std::chrono::milliseconds kPass{100};
  static constexpr int kPassesPerProcessCheck = 10;

  struct Target {
    std::optional<std::string> server;
    std::string name;  // the application name as requested, for the error texts
    std::uint32_t pid = 0;
  };

  AppRecorder(Target target, RingProducer producer, std::shared_ptr<InputHealth> health);
  ~AppRecorder();
  AppRecorder(const AppRecorder&) = delete;
  AppRecorder& operator=(const AppRecorder&) = delete;

  // Watches the process, connects, subscribes to stream events and attaches the streams the
  // tree plays now; ready when they have settled. The error is the text for the user.
  std::expected<void, std::string> start(Clock::time_point deadline, std::stop_token stop);

  // Captures until a stop request, the loss of the sound server, a refusal to record, or the
  // end of the process; the last three fail the health.
  void run(std::stop_token stop);

 private:
  struct Lane {
    AppRecorder* owner = nullptr;
    std::uint32_t sink_input = 0;
    std::uint32_t sink = 0;
    pa_stream* stream = nullptr;
    bool dead = false;  // failed or ended; released after the loop's pass
  };

  bool process_ended() const;
  bool subscribe();
  void consider(const pa_sink_input_info& info);
  void attach(std::uint32_t sink_input, std::uint32_t sink);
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
  static void on_stream_state(pa_stream* stream, void* lane);
  static void on_read(pa_stream* stream, std::size_t bytes, void* lane);

  Target target_;
  std::shared_ptr<InputHealth> health_;
  AppMixer mixer_;
  std::uint32_t own_pid_;
  int pidfd_ = -1;
  std::optional<pulse::Client> client_;
  std::vector<std::pair<std::uint32_t, std::string>> monitors_;  // sink index, monitor source
  std::vector<std::uint32_t> ignored_;                           // sink inputs of other processes
  std::vector<std::unique_ptr<Lane>> lanes_;
  int pending_ = 0;  // answers still due before start() is done
  bool subscribe_failed_ = false;
  std::optional<std::string> refusal_;  // the server refused to let us record
};

}  // namespace korvale::audio
