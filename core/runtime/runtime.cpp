/*
 * Starts the workers of an Asio context, hands them tasks and takes it all down in a fixed order.
 * Launches go through the gate, which refuses them once closed. A stop closes the gate, ends the
 * context and closes the blocking pool; the drain that follows destroys the frames left behind,
 * after the workers have left their loop.
 */
#include "core/runtime/runtime.hpp"

#include "core/log/log.hpp"
#include "core/util/panic.hpp"

namespace korvale::runtime {

namespace detail {

// keep_running holds work on the context. Without it run() would return whenever nothing was
// queued, and an idle runtime would lose its workers.
RuntimeCore::RuntimeCore(const RuntimeOptions& options)
    : name(options.name),
      context(static_cast<int>(options.workers)),
      keep_running(context.get_executor()),
      gate(std::make_shared<Gate>(context)),
      blocking(std::make_shared<BlockingPool>(options.name, options.max_blocking_threads,
                                              options.blocking_keep_alive)) {}

bool RuntimeCore::stop() {
  if (!gate->close()) return false;
  keep_running.reset();
  context.stop();
  blocking->close();
  return true;
}

void RuntimeCore::drain() {
  // Both the last worker and shutdown() come here; the exchange lets one of them through.
  if (drained.exchange(true)) return;
  gate->abandon_all();
  // Every frame still queued or waiting on a timer unwinds here, its guards answering.
  context.shutdown();
}

void RuntimeCore::work() {
  Gate::set_current(gate.get());
  for (;;) {
    try {
      // An exception leaves run() without stopping the context, so the loop can enter it again and
      // the worker lives on.
      context.run();
      break;
    } catch (const std::exception& e) {
      log::error("runtime", "{}: a handler threw: {}", name, e.what());
      util::report_panic(name, e.what());
    } catch (...) {
      log::error("runtime", "{}: a handler threw", name);
      util::report_panic(name, "unknown exception");
    }
  }
  Gate::set_current(nullptr);
  // The last worker out destroys what is left, also when the stop came from a worker.
  if (running.fetch_sub(1) == 1) drain();
}

}  // namespace detail

namespace {

// A task handed to a worker: co_spawn there starts it at once, never on the launching thread.
struct Launch {
  asio::io_context::executor_type executor;
  asio::awaitable<void> task;
  std::string name;

  void operator()() {
    asio::co_spawn(executor, std::move(task), [name = std::move(name)](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        log::error("runtime", "{}: task panicked: {}", name, x.what());
        util::report_panic(name, x.what());
      } catch (...) {
        log::error("runtime", "{}: task panicked", name);
        util::report_panic(name, "unknown exception");
      }
    });
  }
};

}  // namespace

bool Handle::post(std::move_only_function<void()> fn) const { return core_->gate->try_post(fn); }

bool Handle::spawn(asio::awaitable<void> task) const {
  Launch launch{core_->context.get_executor(), std::move(task), core_->name};
  return core_->gate->try_post(launch);
}

std::expected<Runtime, std::string> Runtime::create(RuntimeOptions options) {
  if (options.workers == 0) options.workers = 1;
  Runtime runtime(std::make_shared<detail::RuntimeCore>(options));
  for (std::size_t i = 0; i < options.workers; ++i) {
    // Counted before the thread starts, because work() subtracts the worker when it leaves and the
    // count must not reach zero early.
    runtime.core_->running.fetch_add(1);
    // The captured core keeps the context alive for a worker that was detached and outlasts its
    // Runtime.
    auto worker = util::NamedThread::spawn(options.name, [core = runtime.core_] { core->work(); });
    if (!worker) {
      runtime.core_->running.fetch_sub(1);
      // Ends and joins the workers already started, so a failed create() leaves none behind.
      runtime.shutdown();
      return std::unexpected(worker.error().message());
    }
    runtime.workers_.push_back(std::move(*worker));
  }
  return runtime;
}

Runtime& Runtime::operator=(Runtime&& other) noexcept {
  if (this != &other) {
    shutdown();
    core_ = std::move(other.core_);
    workers_ = std::move(other.workers_);
  }
  return *this;
}

Runtime::~Runtime() {
  if (!core_) return;
  shutdown();
  // A worker cannot join itself or wait for its peers: they end on their own.
  if (on_own_worker()) {
    for (auto& w : workers_) w.detach();
  }
}

bool Runtime::on_own_worker() const { return detail::Gate::current() == core_->gate.get(); }

void Runtime::shutdown() {
  if (!core_) return;
  core_->stop();
  if (on_own_worker()) return;
  for (auto& w : workers_) w.join();
  workers_.clear();
  // Comes after the joins, so no worker still runs a handler while the remaining frames are
  // destroyed.
  core_->drain();
}

}  // namespace korvale::runtime
