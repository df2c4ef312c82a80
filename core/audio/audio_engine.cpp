/*
 * Runs a Processor on its own named thread and hands it commands through a channel. Starting makes
 * the shared state and the channel first, moves the receiving end into the thread and keeps the
 * sending end in the handle; results come back through EngineShared, which both sides own. The
 * destructor calls shutdown, so the thread is joined before the members go.
 */
#include "core/audio/audio_engine.hpp"

#include <fmt/format.h>

#include <exception>
#include <string_view>
#include <utility>

#include "core/audio/processor.hpp"
#include "core/log/log.hpp"
#include "core/util/lock.hpp"

namespace korvale::audio {

namespace {

// The thread ended by an exception: no input is processed any more, and the engine must see
// that instead of the last status. The receiver is gone with the processor, so later commands
// are dropped.
void stopped(EngineShared& shared, std::string_view reason) {
  const std::string text = fmt::format("audio processing stopped: {}", reason);
  // Keeps the device name last shown, so the status still tells which input was in use.
  shared.set_input(shared.input().device, api::InputState::None, Error{text});
  log::error("audio", "{}", text);
}

}  // namespace

std::expected<std::unique_ptr<AudioEngine>, std::string> AudioEngine::start(
    EngineSettings settings, InputOpener opener, api::LevelsSender levels,
    std::shared_ptr<api::Signals> signals, util::ClockPtr clock) {
  auto shared = std::make_shared<EngineShared>(std::move(signals), settings.input);
  auto [commands, receiver] = make_command_channel();
  std::unique_ptr<AudioEngine> engine(new AudioEngine(std::move(commands), shared));
  auto thread = util::NamedThread::spawn(
      std::string(kThreadName), [settings = std::move(settings), opener = std::move(opener),
                                 shared = std::move(shared), levels = std::move(levels),
                                 clock = std::move(clock), inbox = std::move(receiver)]() mutable {
        try {
          // Built inside the try, so an exception from the constructor is reported like one from
          // run.
          Processor processor(std::move(settings), std::move(opener), shared, std::move(levels),
                              std::move(clock));
          processor.run(std::move(inbox));
        } catch (const std::exception& e) {
          stopped(*shared, e.what());
        } catch (...) {
          stopped(*shared, "unknown exception");
        }
      });
  if (!thread) return std::unexpected(std::string("spawn audio thread"));
  engine->thread_ = std::move(*thread);
  return engine;
}

AudioEngine::~AudioEngine() { shutdown(); }

void AudioEngine::send(EngineCmd command) const { commands_.send(std::move(command)); }

void AudioEngine::shutdown() {
  commands_.send(Shutdown{});
  util::NamedThread thread;
  {
    // The handle is taken out under the lock and joined outside it, so of several callers just one
    // joins and the others find an empty handle.
    auto held = util::lock(thread_mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace korvale::audio
