#include "testing/engine/fake_audio_port.hpp"

#include <utility>

#include "core/util/lock.hpp"

namespace korvale::testing {

void FakeAudioPort::send(audio::EngineCmd command) {
  auto guard = util::lock(mutex_);
  commands_.push_back(std::move(command));
}

api::InputStatus FakeAudioPort::input_status() const {
  auto guard = util::lock(mutex_);
  return input_;
}

api::Levels FakeAudioPort::summary_levels() const {
  auto guard = util::lock(mutex_);
  return levels_;
}

std::vector<audio::SwitchOutcome> FakeAudioPort::take_switch_outcomes() {
  auto guard = util::lock(mutex_);
  return std::exchange(outcomes_, {});
}

void FakeAudioPort::shutdown() {
  auto guard = util::lock(mutex_);
  ++shutdowns_;
}

void FakeAudioPort::set_input_status(api::InputStatus status) {
  auto guard = util::lock(mutex_);
  input_ = std::move(status);
}

void FakeAudioPort::set_summary_levels(api::Levels levels) {
  auto guard = util::lock(mutex_);
  levels_ = levels;
}

void FakeAudioPort::push_outcome(audio::SwitchOutcome outcome) {
  auto guard = util::lock(mutex_);
  outcomes_.push_back(std::move(outcome));
}

std::vector<audio::EngineCmd> FakeAudioPort::take_commands() {
  auto guard = util::lock(mutex_);
  return std::exchange(commands_, {});
}

std::size_t FakeAudioPort::shutdowns() const {
  auto guard = util::lock(mutex_);
  return shutdowns_;
}

}  // namespace korvale::testing
