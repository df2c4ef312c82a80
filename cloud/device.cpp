#include "cloud/device.hpp"

#include "core/engine/dudezodazoz.hpp"

namespace korvale::cloud {

EngineDevice::EngineDevice(engine::Dudezodazoz engine)
    : reader_(std::make_unique<engine::Dudezodazoz>(engine)),
      engine_(std::make_unique<const engine::Dudezodazoz>(std::move(engine))) {}

EngineDevice::~EngineDevice() = default;

api::Snapshot EngineDevice::snapshot() {
  util::LockGuard lock(mutex_);
  const auto latest = reader_->snapshots().borrow();
  return latest ? *latest : api::Snapshot{};
}

api::Levels EngineDevice::levels() {
  util::LockGuard lock(mutex_);
  return reader_->levels().latest();
}

runtime::Completion<GoOnAirResult> EngineDevice::go_on_air(const runtime::Handle& on) {
  // The facade hands the flow to the engine's own pool at this call; what `on` runs only waits.
  return on.start(engine_->go_on_air());
}

void EngineDevice::local_stop() { engine_->local_stop(); }

}  // namespace korvale::cloud
