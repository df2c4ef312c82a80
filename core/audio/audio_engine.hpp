#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/api/input_status.hpp"
#include "core/api/levels.hpp"
#include "core/api/levels_channel.hpp"
#include "core/api/signals.hpp"
#include "core/audio/command_channel.hpp"
#include "core/audio/engine_cmd.hpp"
#include "core/audio/engine_settings.hpp"
#include "core/audio/engine_shared.hpp"
#include "core/util/clock.hpp"
#include "core/util/thread.hpp"

namespace korvale::audio {

// The handle of the processing thread "audio-processing", held by the engine. The engine steers
// it only with commands and reads back the input status, the switch outcomes and the summary
// levels; meter frames go to the levels channel. Every member may be called from any thread.
class AudioEngine {
 public:
  static constexpr std::string_view kThreadName = "audio-processing";

  // Starts the thread, timed by `clock`; fails with "spawn audio thread" when the system refuses
  // a thread.
  static std::expected<std::unique_ptr<AudioEngine>, std::string> start(
      EngineSettings settings, InputOpener opener, api::LevelsSender levels,
      std::shared_ptr<api::Signals> signals, util::ClockPtr clock = util::system_clock());

  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;
  ~AudioEngine();

  // Queues a command without waiting; dropped when the thread has ended.
  void send(EngineCmd command) const;
  api::InputStatus input_status() const { return shared_->input(); }
  // The latest once-a-second summary; reading does not reset it.
  api::Levels summary_levels() const { return shared_->summary(); }
  // Every outcome made since the last take, oldest first.
  std::vector<SwitchOutcome> take_switch_outcomes() { return shared_->take_switches(); }
  // Ends the thread and waits for it; a second call returns at once.
  void shutdown();

 private:
  AudioEngine(CommandSender commands, std::shared_ptr<EngineShared> shared)
      : commands_(std::move(commands)), shared_(std::move(shared)) {}

  CommandSender commands_;
  std::shared_ptr<EngineShared> shared_;
  std::mutex thread_mutex_;
  util::NamedThread thread_;
};

}  // namespace korvale::audio
