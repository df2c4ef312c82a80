#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/audio/error.hpp"

namespace korvale::audio {

// The application side of the audio device layer: the sound system's playback sessions and a
// recording of one application's streams. Application capture (app_list.hpp, app_capture.hpp)
// sees only these interfaces; the Linux layer sits on PulseAudio (core/audio/pulse).

// What a recording delivers: 48 kHz stereo 16-bit, whatever the streams play (the server
// converts).
inline constexpr std::uint32_t kAppRate = 48000;
inline constexpr std::uint16_t kAppChannels = 2;

// The capture side of a recording: it decides which streams are the application's sound and
// takes each recorded stream as a lane of interleaved samples.
// App-capture thread only; write, write_silence and touch never allocate, lock or block.
class AppSink {
 public:
  virtual ~AppSink() = default;

  // Whether what this process plays is the application's sound.
  virtual bool captures(std::uint32_t pid) const = 0;
  virtual void add_lane(std::uint32_t lane) = 0;
  virtual void remove_lane(std::uint32_t lane) = 0;
  virtual void write(std::uint32_t lane, std::span<const std::int16_t> samples) = 0;
  // Frames the server lost: silence that keeps the lane's place in time.
  virtual void write_silence(std::uint32_t lane, std::size_t frames) = 0;
  // The server has delivered (once per delivery, also when all of it was lost).
  virtual void touch() = 0;
};

// A recording of every playback stream that the sink captures, following the streams that
// start, move and end. The user's routing is left alone: no stream is moved, no device made.
// One thread only: made, started and passed on the same thread.
class AppRecording {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~AppRecording() = default;
  // Connects and attaches the streams that play now; ready when they have settled. The error
  // text is for the user.
  virtual std::expected<void, Error> start(Clock::time_point deadline, std::stop_token stop) = 0;
  // Waits at most `wait` for the sound system and delivers what came. Fails when the recording
  // cannot go on: the server was lost or refused to let us record.
  virtual std::expected<void, Error> pass(std::chrono::milliseconds wait) = 0;
};

// A sound system's application side. Any thread may call, several at once.
class AppHost {
 public:
  virtual ~AppHost() = default;

  // The processes that own sessions now, by output device and then session, each once; never
  // our own process.
  virtual std::expected<std::vector<std::uint32_t>, Error> session_pids() const = 0;
  // A recording into the sink, not started yet; the sink outlives it.
  virtual std::unique_ptr<AppRecording> record(AppSink& sink) const = 0;
};

using AppHostPtr = std::shared_ptr<const AppHost>;

}  // namespace korvale::audio
