#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/runtime.hpp"
#include "testing/eventually.hpp"

namespace korvale::runtime::testkit {

using namespace std::chrono_literals;

// Every wait of these tests ends by this deadline: a fault fails the test, never hangs it, and a
// loaded machine is far inside it.
inline constexpr auto kDeadline = korvale::testkit::kWaitLimit;

inline Runtime make_runtime(std::string name = "rt-test", std::size_t workers = 2) {
  auto runtime = Runtime::create(RuntimeOptions{.name = std::move(name), .workers = workers});
  if (!runtime) throw std::runtime_error(runtime.error());
  return std::move(*runtime);
}

using korvale::testkit::eventually;

// Runs a coroutine on the runtime and hands its value (or exception) to a future, independently
// of the Completion under test.
template <class T>
struct Delivery {
  static asio::awaitable<void> deliver(std::shared_ptr<std::promise<T>> out,
                                       asio::awaitable<T> body) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(body);
        out->set_value();
      } else {
        out->set_value(co_await std::move(body));
      }
    } catch (...) {
      out->set_exception(std::current_exception());
    }
  }
};

// Starts the coroutine on the runtime; its future gets the value or the exception.
template <class T>
std::future<T> spawn_watched(const Handle& handle, asio::awaitable<T> body) {
  auto out = std::make_shared<std::promise<T>>();
  auto future = out->get_future();
  if (!handle.spawn(Delivery<T>::deliver(out, std::move(body)))) {
    throw std::runtime_error("the runtime refused the coroutine");
  }
  return future;
}

// The future's value; throws (failing the test) when it is not there by the deadline.
template <class T>
T within_deadline(std::future<T>& future) {
  if (future.wait_for(kDeadline) != std::future_status::ready) {
    throw std::runtime_error("no result by the deadline");
  }
  return future.get();
}

// Runs the coroutine on the runtime and gives its value, by the deadline.
template <class T>
T await_on(const Handle& handle, asio::awaitable<T> body) {
  auto future = spawn_watched(handle, std::move(body));
  return within_deadline(future);
}

}  // namespace korvale::runtime::testkit
