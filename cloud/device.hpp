#pragma once
#include <expected>
#include <memory>

#include "core/api/core_error.hpp"
#include "core/api/levels.hpp"
#include "core/api/snapshot.hpp"
#include "core/runtime/completion.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/mutex.hpp"

namespace korvale::engine {
class Dudezodazoz;
}

namespace korvale::cloud {

// The outcome of a go-on-air asked by the dashboard: success, or the engine's error.
using GoOnAirResult = std::expected<void, api::CoreError>;

// The link's whole view of the audio engine. Shared; any thread, several at once.
class Device {
 public:
  virtual ~Device() = default;

  // The latest published Snapshot (a default-made one before the first) and meter frame.
  virtual api::Snapshot snapshot() = 0;
  virtual api::Levels levels() = 0;
  // Starts the engine's go-on-air flow now and a task on `on` that waits for its outcome. A
  // caller may give up waiting (a time limit) without stopping the engine's flow, which runs on
  // to its end.
  virtual runtime::Completion<GoOnAirResult> go_on_air(const runtime::Handle& on) = 0;
  virtual void local_stop() = 0;
};

// The engine facade as the link's Device.
class EngineDevice final : public Device {
 public:
  explicit EngineDevice(engine::Dudezodazoz engine);
  ~EngineDevice() override;

  api::Snapshot snapshot() override;
  api::Levels levels() override;
  runtime::Completion<GoOnAirResult> go_on_air(const runtime::Handle& on) override;
  void local_stop() override;

 private:
  util::Mutex mutex_;
  // A copy of the facade for its receivers, which serve one thread at a time.
  std::unique_ptr<engine::Dudezodazoz> reader_ PT_GUARDED_BY(mutex_);
  // The copy for the calls, which any thread may make at once.
  std::unique_ptr<const engine::Dudezodazoz> engine_;
};

}  // namespace korvale::cloud
