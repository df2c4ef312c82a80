// On air, stop, gain, input and the snapshot.
#include <exception>

#include "app/commands/groups.hpp"
#include "app/shell/shell.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace korvale::app::commands {
namespace {

Outcome get_snapshot(const BodyDeps& deps, Request& request) {
  return engine_of(deps, request)->snapshot();
}

Outcome local_stop(const BodyDeps& deps, Request& request) {
  const auto engine = engine_of(deps, request);
  log::warn(kTarget, "local stop requested from the window");
  engine->local_stop();
  return null_answer();
}

asio::awaitable<Outcome> go_on_air(Deps deps, Request request) {
  const auto engine = engine_of(*deps, request);
  log::info(kTarget, "go on air requested from the window");
  const auto done = co_await engine->go_on_air();
  if (!done) {
    log::warn(kTarget, "go on air failed: {}", api::to_string(done.error()));
    co_return fail(done.error());
  }
  co_return null_answer();
}

// The range is the engine's to check: the value is logged as received.
asio::awaitable<Outcome> set_gain_db(Deps deps, Request request) {
  const auto engine = engine_of(*deps, request);
  const float gain = request.args.number("gainDb");
  log::info(kTarget, "set gain {:+.1f} dB", gain);
  const auto done = co_await engine->set_gain_db(gain);
  if (!done) co_return fail(done.error());
  co_return null_answer();
}

asio::awaitable<Outcome> set_input_device(Deps deps, Request request) {
  const auto engine = engine_of(*deps, request);
  auto device = non_empty(request.args.optional_text("device"));
  log::info(kTarget, "set input device {}", device.value_or("<system default>"));
  const auto done = co_await engine->set_input_device(std::move(device));
  if (!done) co_return fail(done.error());
  co_return null_answer();
}

std::vector<api::InputDeviceInfo> enumerate(std::shared_ptr<CommandEngine> engine, bool refresh) {
  return refresh ? engine->refresh_input_devices() : engine->list_input_devices();
}

asio::awaitable<Outcome> list_input_devices(Deps deps, Request request) {
  const auto engine = engine_of(*deps, request);
  const bool refresh = request.args.optional_boolean("refresh").value_or(false);
  std::vector<api::InputDeviceInfo> devices;
  try {
    devices = co_await deps->shell->tasks().run_blocking(&enumerate, engine, refresh);
  } catch (const std::exception& e) {
    co_return job_failed(runtime::panicked(e.what()));
  }
  co_return devices;
}

}  // namespace

void register_audio(Dispatcher& d, const Deps& deps) {
  d.add("get_snapshot", [deps](Request& r) { return get_snapshot(*deps, r); });
  d.add("local_stop", [deps](Request& r) { return local_stop(*deps, r); });
  d.add("go_on_air", [deps](Request r) { return go_on_air(deps, std::move(r)); });
  d.add("set_gain_db", [deps](Request r) { return set_gain_db(deps, std::move(r)); });
  d.add("set_input_device", [deps](Request r) { return set_input_device(deps, std::move(r)); });
  d.add("list_input_devices", [deps](Request r) { return list_input_devices(deps, std::move(r)); });
}

}  // namespace korvale::app::commands
