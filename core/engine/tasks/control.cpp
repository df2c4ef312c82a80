#include "core/engine/tasks/control.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/control/mailbox.hpp"
#include "core/engine/flows/changes.hpp"
#include "core/engine/flows/go_on_air.hpp"
#include "core/engine/flows/login.hpp"
#include "core/engine/flows/stop.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/log/log.hpp"
#include "core/util/panic.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using control::ControlCommand;
using control::ControlRequest;
using control::ControlResult;

constexpr std::string_view kTarget = "control";

// The pauses and the looks in one blocking call that returns only with requests, so that an
// idle mailbox wakes one thread a period and nothing else. The stop (or an engine gone without
// one) ends the pause and the call takes nothing: the requests stay for the engine that runs
// next. The memory is shared with the call: a runtime that stops while a pass lists the
// directory destroys the task's frame, and the call runs on to its end.
std::vector<ControlRequest> take_after(std::weak_ptr<const Core> core, std::shared_ptr<Notify> stop,
                                       Timing::ms period, std::filesystem::path data_dir,
                                       std::shared_ptr<control::MailboxMemory> memory) {
  for (;;) {
    const auto woke = stop->sleep_or_wake_blocking(period);
    if (woke == runtime::Wakeup::stop) return {};
    // Nobody hands the stop notification a permit; one would only cut this pause short.
    if (woke != runtime::Wakeup::timer) continue;
    const auto engine = core.lock();
    if (!engine || engine->stopping()) return {};
    auto requests = control::take_requests(data_dir, *memory);
    if (!requests.empty()) return requests;
  }
}

using Outcome = std::expected<void, CoreError>;

asio::awaitable<Outcome> stop_locally(RuntimeHandle handle, std::shared_ptr<Core> self) {
  co_await handle.run_blocking(core_step<&flows::local_stop>, self);
  co_return Outcome{};
}

// The operation of each command: a command without one does not compile.
struct Operation {
  std::shared_ptr<Core>& self;
  RuntimeHandle handle;

  asio::awaitable<Outcome> operator()(ControlCommand::GoOnAir) const {
    return flows::go_on_air(self);
  }
  asio::awaitable<Outcome> operator()(ControlCommand::LocalStop) const {
    return stop_locally(handle, self);
  }
  asio::awaitable<Outcome> operator()(ControlCommand::Logout) const { return flows::logout(self); }
  asio::awaitable<Outcome> operator()(ControlCommand::SetChannel& change) const {
    return flows::set_channel(self, std::move(change.slug));
  }
};

ControlResult result_of(const std::expected<void, CoreError>& outcome) {
  if (outcome) return ControlResult{.ok = true, .error = std::nullopt};
  return ControlResult{.ok = false, .error = outcome.error()};
}

}  // namespace

// The directory work runs on the blocking pool rather than on a worker: a result is written
// with a sync, and a data directory on a slow or network disk may hold a listing up.
asio::awaitable<void> ControlMailbox::run(std::shared_ptr<Core> self) {
  const RuntimeHandle handle = *self->handle();
  const auto period = self->timing().control_period;
  const std::filesystem::path data_dir = self->options().data_dir;
  const auto memory = std::make_shared<control::MailboxMemory>();
  while (!self->stopping()) {
    auto requests = co_await handle.run_blocking(&take_after, std::weak_ptr<const Core>(self),
                                                 self->stop_notify(), period, data_dir, memory);
    // Strictly one after the other, each answered before the next one starts.
    for (auto& request : requests) {
      log::with(log::Level::info, kTarget, "control request",
                {{"command", control::log_form(request.command)}});
      auto outcome = co_await run_command(self, std::move(request.command));
      auto result = result_of(outcome);
      co_await handle.run_blocking(&control::write_result, data_dir, std::move(request.id),
                                   std::move(result));
    }
  }
}

asio::awaitable<std::expected<void, CoreError>> ControlMailbox::run_command(
    std::shared_ptr<Core> self, ControlCommand command) {
  // The operations are awaited inside this task: a lost task of their own cannot happen here.
  // One that throws would end the mailbox for good; it answers as a failed task does instead.
  try {
    auto running = std::visit(Operation{self, *self->handle()}, command.what);
    co_return co_await std::move(running);
  } catch (const std::exception& e) {
    log::error(kTarget, "core task failed: {}", e.what());
    util::report_panic("korvale-core", e.what());
    co_return std::unexpected(
        CoreError(CoreError::Code::Other, std::string("core task failed: ") + e.what()));
  }
}

}  // namespace korvale::engine
