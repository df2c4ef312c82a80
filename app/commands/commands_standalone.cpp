// The operating mode and the user's own server profiles.
#include <exception>

#include "app/commands/groups.hpp"
#include "app/shell/shell.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace korvale::app::commands {
namespace {

using SaveResult = CommandEngine::Result<api::ServerProfile>;

Outcome set_mode(const BodyDeps& deps, Request& request) {
  const auto engine = engine_of(deps, request);
  const api::Mode mode = request.args.mode("mode");
  log::info(kTarget, "mode: {}", api::log_name(mode));
  const auto done = engine->set_mode(mode);
  if (!done) return fail(done.error());
  return null_answer();
}

Outcome list_profiles(const BodyDeps& deps, Request& request) {
  return engine_of(deps, request)->list_profiles();
}

// The job owns the password only while the engine takes it.
SaveResult save(std::shared_ptr<CommandEngine> engine, api::ServerProfile profile,
                std::optional<std::string> password) {
  return engine->save_profile(std::move(profile), std::move(password));
}

asio::awaitable<Outcome> save_profile(Deps deps, Request request) {
  const auto engine = engine_of(*deps, request);
  SaveResult saved;
  try {
    saved = co_await deps->shell->tasks().run_blocking(
        &save, engine, request.args.profile("profile"), request.args.optional_text("password"));
  } catch (const std::exception& e) {
    co_return job_failed(runtime::panicked(e.what()));
  }
  if (!saved) {
    log::warn(kTarget, "saving a server profile failed: {}", api::to_string(saved.error()));
    co_return fail(saved.error());
  }
  co_return *saved;
}

CommandEngine::Result<void> remove(std::shared_ptr<CommandEngine> engine, std::string id) {
  return engine->delete_profile(id);
}

// Not refused on air: the engine stops only the deleted profile's sender.
asio::awaitable<Outcome> delete_profile(Deps deps, Request request) {
  const auto engine = engine_of(*deps, request);
  CommandEngine::Result<void> done;
  try {
    done = co_await deps->shell->tasks().run_blocking(&remove, engine, request.args.text("id"));
  } catch (const std::exception& e) {
    co_return job_failed(runtime::panicked(e.what()));
  }
  if (!done) co_return fail(done.error());
  co_return null_answer();
}

// A failed connection is an answer (ok false); only the engine's errors fail the command.
asio::awaitable<Outcome> test_connection(Deps deps, Request request) {
  const auto engine = engine_of(*deps, request);
  const auto tested = co_await engine->test_connection(request.args.profile("profile"),
                                                       request.args.optional_text("password"));
  if (!tested) co_return fail(tested.error());
  co_return *tested;
}

}  // namespace

void register_standalone(Dispatcher& d, const Deps& deps) {
  d.add("set_mode", [deps](Request& r) { return set_mode(*deps, r); });
  d.add("list_profiles", [deps](Request& r) { return list_profiles(*deps, r); });
  d.add("save_profile", [deps](Request r) { return save_profile(deps, std::move(r)); });
  d.add("delete_profile", [deps](Request r) { return delete_profile(deps, std::move(r)); });
  d.add("test_connection", [deps](Request r) { return test_connection(deps, std::move(r)); });
}

}  // namespace korvale::app::commands
