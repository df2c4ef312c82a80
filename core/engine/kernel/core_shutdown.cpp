#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/snapshot.hpp"
#include "core/engine/tasks/publisher.hpp"
#include "core/log/log.hpp"
#include "core/util/thread.hpp"

namespace korvale::engine {

void Core::shutdown() {
  // On a worker, waiting for the action lock and joining the workers would block the runtime
  // that has to finish them: a thread of its own stops the engine instead.
  if (handle_ && handle_->executor().running_in_this_thread()) {
    auto stopper = util::NamedThread::spawn("core-shutdown",
                                            [self = shared_from_this()] { self->shutdown(); });
    if (stopper) {
      stopper->detach();
    } else {
      log::error("core", "cannot start the shutdown thread: {}", stopper.error().message());
    }
    return;
  }
  if (stopping_.exchange(true, std::memory_order_acq_rel)) return;
  log::info("core", "core shutting down");
  stop_->stop();
  signals_->listen(nullptr);
  bells_->stop();
  std::optional<EngineRuntime> engine_runtime;
  {
    // A decision under way finishes first; every later one sees `stopping` and gives up.
    auto action = util::lock(action_mutex_);
    stop_all(sinks_.take_all(), timing_.sink_join);
    inhibitor_.release();
    if (audio_) audio_->shutdown();
    (void)save_state(*this, true);
    publish_snapshot(*this);
    if (!passive_) publisher_->remove_file(*this);
    auto guard = util::lock(task_pool_mutex_);
    engine_runtime = std::move(runtime_);
    runtime_.reset();
  }
  // The workers are joined without the action lock, so that nothing they run can wait for it;
  // the tasks left are destroyed unfinished and their callers answered.
  if (engine_runtime) engine_runtime->shutdown();
  // Last, so that no second engine starts on the directory while anything of this one runs.
  auto guard = util::lock(lock_file_mutex_);
  lock_file_.reset();
}

}  // namespace korvale::engine
