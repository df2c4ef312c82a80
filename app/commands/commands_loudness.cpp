// The loudness leveller.
#include "app/commands/groups.hpp"
#include "core/log/log.hpp"

namespace korvale::app::commands {
namespace {

// The target is logged as received; the engine checks its range.
Outcome set_loudness(Request& request) {
  const bool enabled = request.args.boolean("enabled");
  const float target = request.args.number("targetLufs");
  log::info(kTarget, "set loudness enabled={} target={:.1f} LUFS", enabled, target);
  const auto done = request.engine->set_loudness(enabled, target);
  if (!done) return fail(done.error());
  return null_answer();
}

}  // namespace

void register_loudness(Dispatcher& d, const Deps&) {
  d.add("set_loudness", InlineBody(&set_loudness));
}

}  // namespace korvale::app::commands
