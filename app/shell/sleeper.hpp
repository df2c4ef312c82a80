#pragma once
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <functional>

#include "core/runtime/runtime.hpp"

namespace korvale::app {

// How a periodic task of the shell waits between its rounds; tests pass one of their own so
// that nothing waits for real. Called on the task pool.
using Sleeper = std::function<asio::awaitable<void>(std::chrono::seconds)>;

// A timer of the pool: a task waiting on it ends with the pool.
inline asio::awaitable<void> sleep_on_timer(runtime::Handle tasks, std::chrono::seconds wait) {
  asio::steady_timer timer(tasks.executor(), wait);
  co_await timer.async_wait(asio::use_awaitable);
}

inline Sleeper timer_sleeper(runtime::Handle tasks) {
  return std::bind_front(sleep_on_timer, std::move(tasks));
}

}  // namespace korvale::app
