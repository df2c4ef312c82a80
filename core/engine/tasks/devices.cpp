/*
 * Polls for stale input names: each pass compares a shared change counter and the age of the last
 * listing. When either calls for it, the names are listed on the blocking pool and stored under
 * the state lock. Both marks live in the task object inside the loop's own coroutine.
 */
#include "core/engine/tasks/devices.hpp"

#include <exception>
#include <utility>

#include "core/engine/kernel/core.hpp"

namespace korvale::engine {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

asio::awaitable<void> InputDevices::run(std::shared_ptr<Core> core) {
  InputDevices task(std::move(core));
  const auto& self = task.core_;
  while (!self->stopping()) {
    co_await task.turn();
    const auto woke = co_await self->stop_notify()->sleep_or_wake(self->timing().devices_period);
    if (woke == runtime::Wakeup::stop) break;
  }
}

asio::awaitable<void> InputDevices::turn() {
  const auto changes = core_->signals()->input_changes.load(std::memory_order_acquire);
  const auto now = Clock::now();
  const bool fresh =
      seen_changes_ == changes && listed_at_ && now - *listed_at_ < core_->timing().devices_rescan;
  if (fresh) co_return;
  // Marked before the listing starts, so a change arriving during it differs from the mark and
  // causes another listing next turn. A failed listing leaves both marks set and waits for a
  // change or the rescan interval.
  seen_changes_ = changes;
  listed_at_ = now;
  try {
    auto names = co_await core_->handle()->run_blocking(&InputDevices::enumerate_names, core_);
    core_->with_state([&](State& s) { s.device_names = std::move(names); });
  } catch (const std::exception&) {
    // A lost listing is tried again by a later cycle.
  }
}

std::vector<std::string> InputDevices::enumerate_names(std::shared_ptr<Core> core) {
  auto devices = core->enumerator().enumerate(core->options().dev_inputs, false);
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (auto& device : devices) {
    names.push_back(std::move(device.name));
  }
  return names;
}

}  // namespace korvale::engine
