// On air, stop, gain, input and the snapshot.
#include <exception>

#include "app/commands/groups.hpp"
#include "app/shell/shell.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace korvale::app::commands {
namespace {

// Has no failure path of its own: the snapshot becomes the answer as it is.
Outcome get_snapshot(Request& request) { return request.engine->snapshot(); }

Outcome local_stop(Request& request) {
  log::warn(kTarget, "local stop requested from the window");
  request.engine->local_stop();
  return null_answer();
}

// The request is taken by value so that it lives in the coroutine's frame; a reference could
// dangle once the body is suspended at the co_await.
asio::awaitable<Outcome> go_on_air(Request request) {
  log::info(kTarget, "go on air requested from the window");
  const auto done = co_await request.engine->go_on_air();
  if (!done) {
    log::warn(kTarget, "go on air failed: {}", api::to_string(done.error()));
    co_return fail(done.error());
  }
  co_return null_answer();
}

// The range is the engine's to check: the value is logged as received.
asio::awaitable<Outcome> set_gain_db(Request request) {
  const float gain = request.args.number("gainDb");
  log::info(kTarget, "set gain {:+.1f} dB", gain);
  const auto done = co_await request.engine->set_gain_db(gain);
  if (!done) co_return fail(done.error());
  co_return null_answer();
}

asio::awaitable<Outcome> set_input_device(Request request) {
  // Null, an absent key and blank text all end as no device, which selects the system default: "
  // \n " gives none, "  USB Mic \t" gives "USB Mic".
  auto device = non_empty(request.args.optional_text("device"));
  // Must come before the call below, which moves the name away.
  log::info(kTarget, "set input device {}", device.value_or("<system default>"));
  const auto done = co_await request.engine->set_input_device(std::move(device));
  if (!done) co_return fail(done.error());
  co_return null_answer();
}

// Takes the handle by value, so the blocking job works on its own copy.
std::vector<api::InputDeviceInfo> enumerate(engine::Dudezodazoz engine, bool refresh) {
  return refresh ? engine.refresh_input_devices() : engine.list_input_devices();
}

asio::awaitable<Outcome> list_input_devices(Deps deps, Request request) {
  // An absent or null refresh means false.
  const bool refresh = request.args.optional_boolean("refresh").value_or(false);
  std::vector<api::InputDeviceInfo> devices;
  try {
    devices = co_await deps->shell->tasks().run_blocking(&enumerate, *request.engine, refresh);
  } catch (const std::exception& e) {
    // An exception from the job surfaces at the co_await and becomes an "other" error, with no log
    // line.
    co_return job_failed(runtime::panicked(e.what()));
  }
  co_return devices;
}

}  // namespace

void register_audio(Dispatcher& d, const Deps& deps) {
  d.add("get_snapshot", InlineBody(&get_snapshot));
  d.add("local_stop", InlineBody(&local_stop));
  d.add("go_on_air", TaskBody(&go_on_air));
  d.add("set_gain_db", TaskBody(&set_gain_db));
  d.add("set_input_device", TaskBody(&set_input_device));
  // The coroutine gets its own copy of the dependencies pointer, so it does not rely on the lambda
  // while suspended.
  d.add("list_input_devices", [deps](Request r) { return list_input_devices(deps, std::move(r)); });
}

}  // namespace korvale::app::commands
