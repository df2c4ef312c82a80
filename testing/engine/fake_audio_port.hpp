#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/core_deps.hpp"
#include "core/engine/kernel/audio_port.hpp"
#include "core/engine/kernel/audio_start.hpp"
#include "testing/engine/event_log.hpp"

namespace korvale::testkit {

// An audio engine without a processing thread: records the commands it is sent and answers
// the queries with what the test set. Any thread.
class FakeAudioPort final : public engine::AudioPort {
 public:
  static constexpr std::string_view kStartFailure = "spawn audio thread";

  // An engine start that hands out `port`. The port keeps the start's settings and its levels
  // sender, as the audio engine does, so the levels channel stays open.
  static engine::AudioStarter starter(std::shared_ptr<FakeAudioPort> port);

  void send(audio::EngineCmd command) override;
  api::InputStatus input_status() const override;
  api::Levels summary_levels() const override;
  std::vector<audio::SwitchOutcome> take_switch_outcomes() override;
  void shutdown() override;

  void set_input_status(api::InputStatus status);
  void set_summary_levels(api::Levels levels);
  // Queued as the processing thread queues the outcome of a handled set-input command.
  void push_outcome(audio::SwitchOutcome outcome);

  // The commands sent since the last take, in order (they own encoders and feeds, so they are
  // handed over rather than copied).
  std::vector<audio::EngineCmd> take_commands();
  std::size_t shutdowns() const;
  // Later starts fail with kStartFailure.
  void fail_start();
  std::size_t starts() const;
  std::optional<audio::EngineSettings> start_settings() const;
  // shutdown() records "audio shutdown".
  void set_events(std::shared_ptr<EventLog> events);

 private:
  mutable std::mutex mutex_;
  std::vector<audio::EngineCmd> commands_;
  api::InputStatus input_;
  api::Levels levels_;
  std::vector<audio::SwitchOutcome> outcomes_;
  std::size_t shutdowns_ = 0;
  bool fail_start_ = false;
  std::size_t starts_ = 0;
  std::optional<audio::EngineSettings> settings_;
  std::optional<api::LevelsSender> levels_tx_;
  std::shared_ptr<EventLog> events_;
};

}  // namespace korvale::testkit
