#pragma once
#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/runtime/detail/resumer.hpp"
#include "core/util/mutex.hpp"

// The parking of coroutines shared by the runtime's waits (Notify, Watch, Completion,
// run_blocking). Not for use outside core/runtime.
namespace korvale::runtime::detail {

// A parked coroutine that the runtime destroys when it stops.
class Abandonable {
 public:
  virtual ~Abandonable() = default;
  virtual void abandon() = 0;
};

// The door into one runtime's io_context. Every post from outside the workers passes it; once
// closed it refuses them, so nothing reaches a context that is draining or gone. It also holds
// the coroutines parked in waits: the runtime owns them and destroys them when it stops (their
// frames unwind and their guards answer), so no frame survives its runtime inside a wait.
// Any thread.
class Gate : public std::enable_shared_from_this<Gate> {
 public:
  explicit Gate(asio::io_context& context) : context_(&context) {}

  // Posts `job` (moving it) unless the gate is closed; a refused job is left to the caller.
  template <class Job>
  bool try_post(Job& job) {
    util::SharedLockGuard lock(mutex_);
    if (closed_) return false;
    asio::post(*context_, std::move(job));
    return true;
  }

  // Runs `fn` while the gate is held open; false (fn not run) when it is closed.
  template <class Fn>
  bool while_open(Fn&& fn) {
    util::SharedLockGuard lock(mutex_);
    if (closed_) return false;
    std::forward<Fn>(fn)();
    return true;
  }

  // Closes for good; true for the call that closed it. Waits for posts in flight.
  bool close();
  bool closed() const;

  void park(std::shared_ptr<Abandonable> parked);
  void unpark(const Abandonable* parked);
  // Destroys every parked coroutine; only once closed and no worker runs any more.
  void abandon_all();

  // The gate of the runtime whose worker runs the calling thread, or null.
  static Gate* current();
  static void set_current(Gate* gate);

 private:
  mutable util::SharedMutex mutex_;
  bool closed_ GUARDED_BY(mutex_) = false;
  asio::io_context* const context_;

  util::Mutex parked_mutex_;
  std::unordered_map<const Abandonable*, std::shared_ptr<Abandonable>> parked_
      GUARDED_BY(parked_mutex_);
};

// One suspended coroutine: `Handler` is its continuation, resumed through the handler's own
// executor (a strand stays a strand). Parked on a runtime's worker, it is also held by that
// runtime's gate; parked on any other executor, that executor alone looks after it.
template <class T, class Handler>
class Parked final : public Resumer<T>, public Abandonable {
 public:
  Parked(Handler handler, std::shared_ptr<Gate> gate)
      : executor_(asio::get_associated_executor(handler)),
        gate_(std::move(gate)),
        handler_(std::move(handler)) {}

  bool resume(T value) override {
    if (!gate_) {
      auto handler = take();
      if (!handler) return false;
      asio::post(executor_, Job{std::move(*handler), std::move(value)});
      return true;
    }
    // Taking the continuation and posting it happen while the gate is held open: a closed
    // gate leaves it parked for the runtime to destroy, never on a foreign thread.
    bool resumed = false;
    gate_->while_open([&] {
      auto handler = take();
      if (!handler) return;
      asio::post(executor_, Job{std::move(*handler), std::move(value)});
      resumed = true;
    });
    if (resumed) gate_->unpark(this);
    return resumed;
  }

  void abandon() override { auto handler = take(); }

 private:
  struct Job {
    Handler handler;
    T value;
    void operator()() { std::move(handler)(std::move(value)); }
  };

  std::optional<Handler> take() {
    util::LockGuard lock(mutex_);
    return std::exchange(handler_, std::nullopt);
  }

  asio::any_io_executor executor_;
  std::shared_ptr<Gate> gate_;
  util::Mutex mutex_;
  std::optional<Handler> handler_ GUARDED_BY(mutex_);
};

// A thread blocked until it is resumed, or until a deadline: a wait that times out resumes
// itself with Signal::timer, so whoever comes later finds it woken.
class ThreadWaiter final : public Resumer<Signal> {
 public:
  bool resume(Signal value) override;
  Signal wait();
  Signal wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  util::Mutex mutex_;
  std::condition_variable_any woken_;
  std::optional<Signal> signal_ GUARDED_BY(mutex_);
};

// Suspends the calling coroutine until the resumer handed to `arm` is resumed, and gives the
// value it was resumed with. `arm` runs on the coroutine's thread, after the suspension; it
// hands the resumer to whatever wakes it and may resume it at once. Name the arm before the
// co_await: GCC 12 destroys a lambda temporary with captures in a co_await expression twice.
template <class T, class Arm>
auto park(Arm arm) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [](auto handler, Arm armed) {
        using Handler = decltype(handler);
        Gate* gate = Gate::current();
        auto parked = std::make_shared<Parked<T, Handler>>(
            std::move(handler), gate ? gate->shared_from_this() : nullptr);
        if (gate) gate->park(parked);
        std::move(armed)(std::shared_ptr<Resumer<T>>(parked));
      },
      asio::use_awaitable, std::move(arm));
}

}  // namespace korvale::runtime::detail
