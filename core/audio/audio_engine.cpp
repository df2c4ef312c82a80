#include "core/audio/audio_engine.hpp"

#include <utility>

#include "core/audio/processor.hpp"
#include "core/util/lock.hpp"

namespace korvale::audio {

std::expected<std::unique_ptr<AudioEngine>, std::string> AudioEngine::start(
    EngineSettings settings, InputOpener opener, LevelsSender levels,
    std::shared_ptr<api::Signals> signals, util::ClockPtr clock) {
  auto shared = std::make_shared<EngineShared>(std::move(signals), settings.input);
  auto [commands, receiver] = make_command_channel();
  std::unique_ptr<AudioEngine> engine(new AudioEngine(std::move(commands), shared));
  auto thread = util::NamedThread::spawn(
      std::string(kThreadName),
      [settings = std::move(settings), opener = std::move(opener), shared = std::move(shared),
       levels = std::move(levels), clock = std::move(clock),
       receiver = std::move(receiver)]() mutable {
        Processor processor(std::move(settings), std::move(opener), std::move(shared),
                            std::move(levels), std::move(clock));
        processor.run(std::move(receiver));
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
    auto held = util::lock(thread_mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace korvale::audio
