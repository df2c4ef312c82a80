#pragma once
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/completion.hpp"
#include "core/runtime/detail/park.hpp"
#include "core/runtime/detail/runtime_core.hpp"
#include "core/runtime/runtime_options.hpp"
#include "core/util/thread.hpp"

namespace korvale::runtime {

// A cheap handle to a runtime: it launches tasks and blocking calls. After the runtime stopped
// every launch fails at once (and a task's Completion answers kTaskStopped). Copyable; any thread.
class Handle {
 public:
  explicit Handle(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}

  bool stopped() const { return core_->gate->closed(); }
  const std::string& name() const { return core_->name; }

  // Runs `fn` on a worker; false (fn dropped) when the runtime stopped.
  bool post(std::move_only_function<void()> fn) const;

  // Starts a detached task; an exception escaping it is logged as a panic. False (the task
  // destroyed unstarted) when the runtime stopped.
  bool spawn(asio::awaitable<void> task) const;
  // The member-function form: `(owner->*loop)(owner, args...)`, the owner kept by the frame.
  template <class Owner, class... Params, class... Args>
  bool spawn(asio::awaitable<void> (Owner::*loop)(std::shared_ptr<Owner>, Params...),
             std::shared_ptr<Owner> owner, Args&&... args) const {
    Owner& self = *owner;
    return spawn((self.*loop)(std::move(owner), std::forward<Args>(args)...));
  }

  // Starts a task whose answer the Completion carries.
  template <class T>
  Completion<T> start(asio::awaitable<T> body) const {
    auto task = make_task(std::move(body), core_->gate);
    spawn(std::move(task.run));
    return std::move(task.completion);
  }
  template <class T, class Owner, class... Params, class... Args>
  Completion<T> start(asio::awaitable<T> (Owner::*body)(std::shared_ptr<Owner>, Params...),
                      std::shared_ptr<Owner> owner, Args&&... args) const {
    Owner& self = *owner;
    return start((self.*body)(std::move(owner), std::forward<Args>(args)...));
  }

  // Runs `fn(args...)` on the blocking pool and resumes the awaiting coroutine on its own
  // runtime with the result, or rethrows what fn threw. If the runtime stops meanwhile, the
  // coroutine is destroyed and the result dropped.
  // GCC 12 destroys a brace-initialised temporary of a co_await expression twice, and a lambda
  // with captures is one: pass a function and its arguments, or name the lambda before the
  // co_await; never `co_await handle.run_blocking([x] { ... })`.
  template <class F, class... Args>
  asio::awaitable<std::invoke_result_t<F&, Args&...>> run_blocking(F fn, Args... args) const {
    return blocking_call(core_->blocking, std::bind_front(std::move(fn), std::move(args)...));
  }

  // For timers and other I/O objects of this runtime; post through post() or spawn().
  asio::io_context::executor_type executor() const { return core_->context.get_executor(); }

 private:
  template <class F>
  static asio::awaitable<std::invoke_result_t<F&>> blocking_call(std::shared_ptr<BlockingPool> pool,
                                                                 F fn) {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<R>, "run_blocking returns values");
    using Outcome = detail::Outcome<R>;
    auto arm = [pool,
                fn = std::move(fn)](std::shared_ptr<detail::Resumer<Outcome>> waiter) mutable {
      pool->submit([fn = std::move(fn), waiter](bool run) mutable {
        if (!run) {
          waiter->resume(Outcome(
              std::make_exception_ptr(std::runtime_error("the blocking pool refused the call"))));
          return;
        }
        Outcome result;
        try {
          if constexpr (std::is_void_v<R>) {
            fn();
            result.template emplace<1>();
          } else {
            result.template emplace<1>(fn());
          }
        } catch (...) {
          result.template emplace<0>(std::current_exception());
        }
        waiter->resume(std::move(result));
      });
    };
    Outcome outcome = co_await detail::park<Outcome>(std::move(arm));
    if (outcome.index() == 0) std::rethrow_exception(std::get<0>(outcome));
    if constexpr (!std::is_void_v<R>) co_return std::move(std::get<1>(outcome));
  }

  std::shared_ptr<detail::RuntimeCore> core_;
};

// An Asio io_context run by named worker threads, plus a separate pool of blocking threads.
// Coroutines on it suspend only in timers, in the waits of this module and in run_blocking.
// The owner; destroying it shuts the runtime down. Move-only.
class Runtime {
 public:
  // Fails with the system's reason when a worker cannot be started.
  static std::expected<Runtime, std::string> create(RuntimeOptions options);

  Runtime(Runtime&&) noexcept = default;
  Runtime& operator=(Runtime&& other) noexcept;
  ~Runtime();

  Handle handle() const { return Handle(core_); }

  // Stops without waiting for the tasks: later launches fail at once; queued tasks, suspended
  // ones and those waiting for a blocking call are destroyed (their guards answer); the workers
  // and the idle blocking threads are joined; a blocking call in progress runs on to its end on
  // its own. Safe more than once. Called on one of its own workers, it only stops: the last
  // worker to leave destroys what is left.
  void shutdown();

 private:
  explicit Runtime(std::shared_ptr<detail::RuntimeCore> core) : core_(std::move(core)) {}
  bool on_own_worker() const;

  std::shared_ptr<detail::RuntimeCore> core_;
  std::vector<util::NamedThread> workers_;
};

}  // namespace korvale::runtime
