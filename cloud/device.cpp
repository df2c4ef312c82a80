#include "cloud/device.hpp"

#include "core/engine/dudezodazoz.hpp"
#include "core/json/json.hpp"

namespace korvale::cloud {
namespace {

// The error's JSON text; its display text should writing it fail.
std::string error_text(const api::CoreError& error) {
  try {
    return json::to_text(error);
  } catch (...) {
    return api::to_string(error);
  }
}

// A record that cannot be converted is JSON null, which the link reads as absent values.
template <class T>
json::Value value_or_null(const T& record) {
  try {
    return json::to_value(record);
  } catch (...) {
    return json::Value{};
  }
}

asio::awaitable<GoOnAirResult> outcome_of(asio::awaitable<engine::Dudezodazoz::Result<void>> flow) {
  auto done = co_await std::move(flow);
  if (done) co_return GoOnAirResult{};
  co_return std::unexpected(error_text(done.error()));
}

}  // namespace

EngineDevice::EngineDevice(engine::Dudezodazoz engine)
    : engine_(std::make_unique<engine::Dudezodazoz>(std::move(engine))) {}

EngineDevice::~EngineDevice() = default;

json::Value EngineDevice::snapshot() {
  std::lock_guard lock(mutex_);
  const auto latest = engine_->snapshots().borrow();
  return latest ? value_or_null(*latest) : json::Value{};
}

json::Value EngineDevice::levels() {
  std::lock_guard lock(mutex_);
  return value_or_null(engine_->levels().latest());
}

runtime::Completion<GoOnAirResult> EngineDevice::go_on_air(const runtime::Handle& on) {
  // The facade hands the flow to the engine's own pool at this call; what `on` runs only waits.
  return on.start(outcome_of(engine_->go_on_air()));
}

void EngineDevice::local_stop() { engine_->local_stop(); }

}  // namespace korvale::cloud
