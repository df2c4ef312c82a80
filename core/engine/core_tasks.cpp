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

// Not built yet: no sender starts, and the state file is not written, so a state changed in
// this run is not kept for the next.
void Core::start_sinks(bool) {}
std::expected<void, api::CoreError> Core::persist() { return {}; }

}  // namespace korvale::engine

// Stand-ins until the executor and the sinks land: no action runs and no sender starts.
namespace korvale::engine {

void Core::execute(const std::vector<role::Action>&) {}
std::optional<std::vector<role::Action>> Core::decide(std::uint64_t) { return std::nullopt; }
void Core::reconcile_in(std::uint64_t) {}
void Core::stop_sinks() {}
void Core::restart_sinks() {}

}  // namespace korvale::engine
