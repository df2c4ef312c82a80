#pragma once
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "core/json/value.hpp"
#include "core/runtime/completion.hpp"
#include "core/runtime/runtime.hpp"

namespace korvale::engine {
class Dudezodazoz;
}

namespace korvale::cloud {

// The outcome of a go-on-air asked by the dashboard: success, or the engine's error as the
// compact JSON text of its CoreError.
using GoOnAirResult = std::expected<void, std::string>;

// The link's whole view of the audio engine. Shared; any thread, several at once.
class Device {
 public:
  virtual ~Device() = default;

  // The latest published Snapshot and Levels as generic JSON values (camelCase keys).
  virtual json::Value snapshot() = 0;
  virtual json::Value levels() = 0;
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

  json::Value snapshot() override;
  json::Value levels() override;
  runtime::Completion<GoOnAirResult> go_on_air(const runtime::Handle& on) override;
  void local_stop() override;

 private:
  std::mutex mutex_;  // the facade's receivers serve one thread at a time
  std::unique_ptr<engine::Dudezodazoz> engine_;
};

}  // namespace korvale::cloud
