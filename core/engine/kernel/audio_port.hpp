#pragma once
#include <memory>
#include <vector>

#include "core/api/input_status.hpp"
#include "core/api/levels.hpp"
#include "core/audio/audio_engine.hpp"
#include "core/audio/engine_cmd.hpp"
#include "core/audio/engine_shared.hpp"

namespace korvale::engine {

// What the engine needs of the audio engine: it steers the processing thread with commands and
// reads back the input status, the summary levels and the outcomes of input switches.
// Any thread; nothing here waits for the processing thread except shutdown().
class AudioPort {
 public:
  virtual ~AudioPort() = default;

  // Queued without waiting; dropped once the processing thread has ended.
  virtual void send(audio::EngineCmd command) = 0;
  virtual api::InputStatus input_status() const = 0;
  // The latest once-a-second summary; reading does not reset it.
  virtual api::Levels summary_levels() const = 0;
  // The outcomes queued since the last take, oldest first.
  virtual std::vector<audio::SwitchOutcome> take_switch_outcomes() = 0;
  // Ends the processing thread and waits for it, without a limit.
  virtual void shutdown() = 0;
};

// The product's port: the running audio engine.
class AudioEnginePort final : public AudioPort {
 public:
  explicit AudioEnginePort(std::unique_ptr<audio::AudioEngine> engine)
      : engine_(std::move(engine)) {}

  void send(audio::EngineCmd command) override { engine_->send(std::move(command)); }
  api::InputStatus input_status() const override { return engine_->input_status(); }
  api::Levels summary_levels() const override { return engine_->summary_levels(); }
  std::vector<audio::SwitchOutcome> take_switch_outcomes() override {
    return engine_->take_switch_outcomes();
  }
  void shutdown() override { engine_->shutdown(); }

 private:
  std::unique_ptr<audio::AudioEngine> engine_;
};

}  // namespace korvale::engine
