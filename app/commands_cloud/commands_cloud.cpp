/*
 * Starts the dashboard link on a thread of its own once the engine runs, and answers the four
 * cloud commands through it. setup registers an empty record for the shell; its thread then waits
 * for the engine, starts the link, stores it in the record and starts a task that sends each
 * status as a "cloud" event. The commands find the record by their shell and answer
 * core_unavailable until a link is stored. The registry's mutex guards only the list of records,
 * while the link itself sits in a set-once cell.
 */
#include "app/commands_cloud/commands_cloud.hpp"

#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "app/base/command_error.hpp"
#include "app/shell/forwarders.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/util/mutex.hpp"

namespace korvale::app::commands_cloud {
namespace {

constexpr std::string_view kTarget = "app::cloud";

using commands::Outcome;
using commands::Request;

// The shell's managed records of this module, one per shell.
struct Registry {
  util::Mutex mutex;
  // The shell is held weakly so that an entry does not keep it alive. Entries of shells that are
  // gone are removed at the next register_for or find.
  std::vector<std::pair<std::weak_ptr<Shell>, std::shared_ptr<CloudShell>>> entries
      GUARDED_BY(mutex);

  // Never destroyed: a link thread may still run while the process exits.
  static Registry& get() {
    static auto* registry = new Registry;
    return *registry;
  }
};

// Adds without looking for an earlier entry. find returns the first match, so a second record for
// the same shell would never be seen.
void register_for(const std::shared_ptr<Shell>& shell, std::shared_ptr<CloudShell> record) {
  auto& r = Registry::get();
  util::LockGuard lock(r.mutex);
  std::erase_if(r.entries, [](const auto& e) { return e.first.expired(); });
  r.entries.emplace_back(shell, std::move(record));
}

void emit_status(Shell& shell, const cloud::CloudStatus& status) {
  try {
    shell.emitter().emit("cloud", json::to_text(status));
  } catch (...) {
    // A failed emission is dropped; the next status is sent as usual.
  }
}

// Both parameters are taken by value because the task outlives the call that spawns it. The
// spawner discards the task's result, so these log lines are the only trace of a failure.
asio::awaitable<void> forward_statuses(std::weak_ptr<Shell> weak,
                                       runtime::WatchReceiver<cloud::CloudStatus> statuses) {
  try {
    (void)co_await forward_watch(std::move(weak), std::move(statuses), emit_status);
  } catch (const std::exception& e) {
    log::error(kTarget, "cloud status forwarder failed: {}", e.what());
  } catch (...) {
    log::error(kTarget, "cloud status forwarder failed");
  }
}

// The thread "cloud-start".
void wait_and_start(const std::shared_ptr<Shell>& shell, const std::shared_ptr<CloudShell>& cell,
                    const SetupDeps& deps) {
  std::optional<engine::Dudezodazoz> engine;
  for (;;) {
    // Both ways out come before the look at the engine, so a shell that is already quitting starts
    // no link even when its engine is up. Neither is logged here.
    if (shell->quitting.load()) return;
    if (shell->core_error()) return;
    if (auto core = shell->core()) {
      engine.emplace(std::move(*core));
      break;
    }
    // Quitting, a failed start or a running engine is noticed at the next poll, 200 ms later at
    // most by default.
    shell->clock()->sleep_until(shell->clock()->steady() + deps.poll);
  }
  // After a failure the record stays empty, and the commands go on answering core_unavailable.
  auto link = deps.start(std::move(*engine), shell->options());
  if (!link) {
    log::error(kTarget, "cloud link not started: {}", link.error());
    return;
  }
  // The receiver is taken before the link is moved away. The link is stored before the forwarder
  // starts, so a page that reacts to the first event already finds it.
  auto statuses = link->statuses();
  cell->set(std::move(*link));
  spawn_status_forwarder(shell, std::move(statuses));
}

// The shared body of the three commands that the link must act on. A shell without a record and a
// record without a link give the same error.
asio::awaitable<Outcome> ask(Request request, cloud::Msg::Kind kind) {
  const auto record = request.shell ? find(*request.shell) : nullptr;
  auto link = record ? record->link()
                     : std::expected<cloud::CloudLink, CommandError>(std::unexpected(
                           shell_error("core_unavailable", "the audio core is still starting")));
  if (!link) co_return std::unexpected(link.error());
  if (kind == cloud::Msg::Kind::LinkStart) {
    log::info(kTarget, "cloud link requested from the window");
  } else if (kind == cloud::Msg::Kind::Unlink) {
    log::info(kTarget, "cloud unlink requested from the window");
  }
  const auto answer = co_await link->ask(kind);
  if (answer) co_return *answer;
  // Only a failed start is logged as a warning; a failed cancel or unlink goes to the window
  // alone.
  if (kind == cloud::Msg::Kind::LinkStart) {
    log::warn(kTarget, "cloud link start failed: {}", answer.error().display());
  }
  co_return std::unexpected(cloud_error(answer.error()));
}

asio::awaitable<Outcome> cloud_link_start(Request request) {
  return ask(std::move(request), cloud::Msg::Kind::LinkStart);
}
asio::awaitable<Outcome> cloud_link_cancel(Request request) {
  return ask(std::move(request), cloud::Msg::Kind::LinkCancel);
}
asio::awaitable<Outcome> cloud_unlink(Request request) {
  return ask(std::move(request), cloud::Msg::Kind::Unlink);
}

// Reads the status from the handle without waiting for the link, so it can run inline and still
// answers after the link has stopped.
Outcome cloud_status(Request& request) {
  const auto record = request.shell ? find(*request.shell) : nullptr;
  if (!record) {
    return std::unexpected(shell_error("core_unavailable", "the audio core is still starting"));
  }
  auto link = record->link();
  if (!link) return std::unexpected(link.error());
  return link->status();
}

}  // namespace

std::expected<cloud::CloudLink, CommandError> CloudShell::link() const {
  const auto* value = cell_.get();
  if (!value) {
    return std::unexpected(shell_error("core_unavailable", "the audio core is still starting"));
  }
  return *value;
}

std::shared_ptr<CloudShell> setup(const std::shared_ptr<Shell>& shell, SetupDeps deps) {
  auto record = std::make_shared<CloudShell>();
  register_for(shell, record);
  // Copied out because the lambda below takes deps by move, which would empty deps.launch before
  // it is called.
  auto launch = deps.launch;
  auto started = launch("cloud-start", [shell, record, deps = std::move(deps)] {
    // An exception that left a thread's body would end the process, so both kinds are caught and
    // logged.
    try {
      wait_and_start(shell, record, deps);
    } catch (const std::exception& e) {
      log::error(kTarget, "cloud link not started: {}", e.what());
    } catch (...) {
      log::error(kTarget, "cloud link not started: the start failed");
    }
  });
  // The record is returned even so; it stays registered and empty.
  if (!started) {
    log::error(kTarget, "could not start the cloud link thread: {}", started.error().message());
  }
  return record;
}

std::shared_ptr<CloudShell> find(const Shell& shell) {
  auto& r = Registry::get();
  util::LockGuard lock(r.mutex);
  std::erase_if(r.entries, [](const auto& e) { return e.first.expired(); });
  for (const auto& [weak, record] : r.entries) {
    // Comparing through a locked pointer means that a new shell at a dead one's address cannot
    // match the old entry.
    if (auto s = weak.lock(); s && s.get() == &shell) return record;
  }
  return nullptr;
}

void spawn_status_forwarder(const std::shared_ptr<Shell>& shell,
                            runtime::WatchReceiver<cloud::CloudStatus> statuses) {
  (void)shell->tasks().spawn(forward_statuses(shell, std::move(statuses)));
}

// The code's numeric value is the index into the name table, so the two must keep the same order.
CommandError cloud_error(const cloud::CloudError& error) {
  const auto code = static_cast<std::size_t>(error.code());
  return CommandError(std::string(cloud::json_names(error.code())[code]), error.detail());
}

std::string cloud_error_json(const cloud::CloudError& error) { return to_json(cloud_error(error)); }

void register_bodies(commands::Dispatcher& dispatcher) {
  // The wrapper marks this body as inline, and the other three are coroutines. This must agree
  // with the Runs column of the command table.
  dispatcher.add("cloud_status", commands::InlineBody(cloud_status));
  dispatcher.add("cloud_link_start", &cloud_link_start);
  dispatcher.add("cloud_link_cancel", &cloud_link_cancel);
  dispatcher.add("cloud_unlink", &cloud_unlink);
}

}  // namespace korvale::app::commands_cloud
