// The operating mode and the user's own server profiles.
#include <exception>

#include "app/commands/groups.hpp"
#include "app/shell/shell.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace korvale::app::commands {
namespace {

using SaveResult = engine::Dudezodazoz::Result<api::ServerProfile>;
using DeleteResult = engine::Dudezodazoz::Result<void>;

Outcome set_mode(Request& request) {
  const api::Mode mode = request.args.mode("mode");
  // Written before the engine decides, so a refused change leaves its line too: switching to cloud
  // mode while on air logs the mode and then fails.
  log::info(kTarget, "mode: {}", api::log_name(mode));
  const auto done = request.engine->set_mode(mode);
  if (!done) return fail(done.error());
  return null_answer();
}

Outcome list_profiles(Request& request) { return request.engine->list_profiles(); }

// The job owns the password only while the engine takes it.
SaveResult save(engine::Dudezodazoz engine, api::ServerProfile profile,
                std::optional<std::string> password) {
  return engine.save_profile(std::move(profile), std::move(password));
}

asio::awaitable<Outcome> save_profile(Deps deps, Request request) {
  // Starts as a success holding an empty profile. Either the job's result replaces it or the catch
  // below returns, so that first value is never answered.
  SaveResult saved;
  try {
    saved = co_await deps->shell->tasks().run_blocking(&save, *request.engine,
                                                       request.args.profile("profile"),
                                                       request.args.optional_text("password"));
  } catch (const std::exception& e) {
    co_return job_failed(runtime::panicked(e.what()));
  }
  // A refusal by the engine arrives in the result and is logged; an exception from the job was
  // answered above without a line.
  if (!saved) {
    log::warn(kTarget, "saving a server profile failed: {}", api::to_string(saved.error()));
    co_return fail(saved.error());
  }
  // The caller needs this answer to learn the id: a profile sent with an empty id comes back with
  // the one it was given.
  co_return *saved;
}

// The id is taken by value because the engine wants a reference, which then points at the job's
// own string and not into the request.
DeleteResult remove(engine::Dudezodazoz engine, std::string id) {
  return engine.delete_profile(id);
}

// Not refused on air: the engine stops only the deleted profile's sender.
asio::awaitable<Outcome> delete_profile(Deps deps, Request request) {
  // An expected of void starts as a success, so the catch has to return and not fall through to
  // the null answer.
  DeleteResult done;
  try {
    done = co_await deps->shell->tasks().run_blocking(&remove, *request.engine,
                                                      request.args.text("id"));
  } catch (const std::exception& e) {
    co_return job_failed(runtime::panicked(e.what()));
  }
  if (!done) co_return fail(done.error());
  co_return null_answer();
}

// A failed connection is an answer (ok false); only the engine's errors fail the command.
asio::awaitable<Outcome> test_connection(Request request) {
  // The getters return references into the request, which stays in this coroutine's frame while
  // the engine takes its copies.
  const auto tested = co_await request.engine->test_connection(
      request.args.profile("profile"), request.args.optional_text("password"));
  if (!tested) co_return fail(tested.error());
  co_return *tested;
}

}  // namespace

// Bodies that need the shell's task pool capture the dependencies; the others work from the
// request alone.
void register_standalone(Dispatcher& d, const Deps& deps) {
  d.add("set_mode", InlineBody(&set_mode));
  d.add("list_profiles", InlineBody(&list_profiles));
  d.add("save_profile", [deps](Request r) { return save_profile(deps, std::move(r)); });
  d.add("delete_profile", [deps](Request r) { return delete_profile(deps, std::move(r)); });
  d.add("test_connection", TaskBody(&test_connection));
}

}  // namespace korvale::app::commands
