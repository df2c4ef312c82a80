#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "core/audio/app_host.hpp"
#include "core/audio/app_mixer.hpp"
#include "core/audio/input_health.hpp"
#include "core/audio/sample_ring.hpp"
#include "core/util/unique_fd.hpp"

namespace korvale::audio {

// What the "app-capture" thread does: it has the sound system record every playback stream of
// one process tree, mixes the streams into the sample ring and watches the process itself.
// One thread only: start() and run() on the thread that made it.
class AppFeed final : public AppSink {
 public:
  using Clock = AppRecording::Clock;

  // A wait on the sound system lasts at most this long; the process is checked every tenth.
  static constexpr std::chrono::milliseconds kPass{100};
  static constexpr int kPassesPerProcessCheck = 10;

  struct Target {
    std::string name;  // the application name as requested, for the error texts
    std::uint32_t pid = 0;
  };

  AppFeed(Target target, RingProducer producer, std::shared_ptr<InputHealth> health);
  ~AppFeed() override;
  AppFeed(const AppFeed&) = delete;
  AppFeed& operator=(const AppFeed&) = delete;

  // Watches the process and starts the recording; ready when its streams have settled. The
  // error text is for the user.
  std::expected<void, Error> start(const AppHost& host, Clock::time_point deadline,
                                   std::stop_token stop);

  // Captures until a stop request, the end of the recording or the end of the process; the
  // last two fail the health.
  void run(std::stop_token stop);

  bool captures(std::uint32_t pid) const override;
  void add_lane(std::uint32_t lane) override { mixer_.add_lane(lane); }
  void remove_lane(std::uint32_t lane) override { mixer_.remove_lane(lane); }
  void write(std::uint32_t lane, std::span<const std::int16_t> samples) override {
    mixer_.write(lane, samples);
  }
  void write_silence(std::uint32_t lane, std::size_t frames) override {
    mixer_.write_silence(lane, frames);
  }
  void touch() override { health_->touch(); }

 private:
  bool process_ended() const;

  Target target_;
  std::shared_ptr<InputHealth> health_;
  AppMixer mixer_;
  util::UniqueFd pidfd_;
  std::unique_ptr<AppRecording> recording_;  // last: it writes into the members above
};

}  // namespace korvale::audio
