#include "cloud/device.hpp"

#include "core/engine/dudezodazoz.hpp"
#include "core/json/json.hpp"

namespace korvale::cloud {
namespace {

asio::awaitable<GoOnAirResult> outcome_of(asio::awaitable<engine::Dudezodazoz::Result<void>> flow) {
  auto done = co_await std::move(flow);
  if (done) co_return GoOnAirResult{};
  co_return std::unexpected(json::to_text(done.error()));
}

}  // namespace

EngineDevice::EngineDevice(engine::Dudezodazoz engine)
    : engine_(std::make_unique<engine::Dudezodazoz>(std::move(engine))) {}

EngineDevice::~EngineDevice() = default;

json::Value EngineDevice::snapshot() {
  std::lock_guard lock(mutex_);
  const auto latest = engine_->snapshots().borrow();
  return latest ? json::to_value(*latest) : json::Value{};
}

json::Value EngineDevice::levels() {
  std::lock_guard lock(mutex_);
  return json::to_value(engine_->levels().latest());
}

runtime::Completion<GoOnAirResult> EngineDevice::go_on_air(const runtime::Handle& on) {
  // The facade hands the flow to the engine's own pool at this call; what `on` runs only waits.
  return on.start(outcome_of(engine_->go_on_air()));
}

void EngineDevice::local_stop() { engine_->local_stop(); }

}  // namespace korvale::cloud
