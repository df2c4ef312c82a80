#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/engine/audio_port.hpp"

namespace korvale::testing {

// An audio engine without a processing thread: records the commands it is sent and answers
// the queries with what the test set. Any thread.
class FakeAudioPort final : public engine::AudioPort {
 public:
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

 private:
  mutable std::mutex mutex_;
  std::vector<audio::EngineCmd> commands_;
  api::InputStatus input_;
  api::Levels levels_;
  std::vector<audio::SwitchOutcome> outcomes_;
  std::size_t shutdowns_ = 0;
};

}  // namespace korvale::testing
