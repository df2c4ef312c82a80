#include "core/engine/core.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {

void Core::spawn(std::string_view name, Loop loop) {
  if (!handle_) return;
  log::with(log::Level::debug, "core", "task started", {{"task", std::string(name)}});
  handle_->spawn(loop, shared_from_this());
}

// Publishes each change within a period. The retry of failed saves, the input outcomes, the
// hand-over nudge and "snapshot.json" join it with their flows.
asio::awaitable<void> Core::publisher_loop(std::shared_ptr<Core> self) {
  while (!self->stopping()) {
    co_await self->stop_->sleep_or_wake(self->timing_.publisher_period);
    if (!self->stopping() && self->signals_->take_dirty()) self->publish_snapshot();
  }
}

// Not built yet: each of these tasks ends at once.
asio::awaitable<void> Core::heartbeat_loop(std::shared_ptr<Core>) { co_return; }
asio::awaitable<void> Core::title_loop(std::shared_ptr<Core>) { co_return; }
asio::awaitable<void> Core::control_loop(std::shared_ptr<Core>) { co_return; }
asio::awaitable<void> Core::devices_loop(std::shared_ptr<Core>) { co_return; }

// Not built yet: the state file is not written, so a state changed in this run is not kept for
// the next.
std::expected<void, api::CoreError> Core::persist() { return {}; }

// Stub of the executor until it lands: actions run in order without deferring the save.
void Core::execute(const std::vector<role::Action>& actions) {
  for (const auto& action : actions) {
    if (std::holds_alternative<role::Persist>(action)) (void)persist();
    if (std::holds_alternative<role::StopSinks>(action)) stop_sinks();
    if (auto* start = std::get_if<role::StartSinks>(&action)) start_sinks(start->take);
    if (std::holds_alternative<role::HeartbeatNow>(action)) wake_->notify();
  }
  if (!actions.empty()) mark_dirty();
}

}  // namespace korvale::engine
