/*
 * Stands in for the audio engine with plain fields under one mutex. The engine sends commands and
 * reads statuses; the test sets those statuses and takes the commands. Commands and outcomes are
 * queues that a take empties, while a status stays until it is set again.
 */
#include "testing/engine/fake_audio_port.hpp"

#include <utility>

#include "core/util/lock.hpp"

namespace korvale::testkit {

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
  // The exchange leaves an empty queue behind, so each outcome is handed out once.
  return std::exchange(outcomes_, {});
}

void FakeAudioPort::shutdown() {
  std::shared_ptr<EventLog> events;
  {
    auto guard = util::lock(mutex_);
    ++shutdowns_;
    events = events_;
  }
  // Recorded after the lock is released: record() runs the test's probe, which may query this
  // port, and the mutex cannot be locked twice by one thread.
  if (events) events->record("audio shutdown");
}

// The returned function shares ownership of the port and gives out that same port at each
// successful start.
engine::AudioStarter FakeAudioPort::starter(std::shared_ptr<FakeAudioPort> port) {
  return [port](engine::AudioStart start)
             -> std::expected<std::shared_ptr<engine::AudioPort>, std::string> {
    auto guard = util::lock(port->mutex_);
    // Counted before the failure check, so starts() includes refused starts. A refused start
    // leaves the settings and the levels sender of an earlier one in place.
    ++port->starts_;
    if (port->fail_start_) return std::unexpected(std::string(kStartFailure));
    port->settings_ = start.settings;
    port->levels_tx_.emplace(std::move(start.levels));
    return port;
  };
}

void FakeAudioPort::fail_start() {
  auto guard = util::lock(mutex_);
  fail_start_ = true;
}

std::size_t FakeAudioPort::starts() const {
  auto guard = util::lock(mutex_);
  return starts_;
}

std::optional<audio::EngineSettings> FakeAudioPort::start_settings() const {
  auto guard = util::lock(mutex_);
  return settings_;
}

void FakeAudioPort::set_events(std::shared_ptr<EventLog> events) {
  auto guard = util::lock(mutex_);
  events_ = std::move(events);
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

}  // namespace korvale::testkit
