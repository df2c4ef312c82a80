#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace korvale::util {

// Linux keeps 15 bytes of a thread's name; logs use the full name.
inline constexpr std::size_t kOsThreadNameBytes = 15;
std::string_view os_thread_name(std::string_view full_name);
void set_current_thread_name(std::string_view full_name);

// A named thread owning a std::jthread. Its body never lets an exception out: an escaped
// exception is a panic, logged with the full name and kept in panic(), and the thread still
// counts as finished. Destroying a running handle asks the body to stop and joins it.
// finished() and panic() may be called from any thread; join/detach only by the owner.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept;
  ~NamedThread();

  // The body takes a std::stop_token or nothing. Fails when the system refuses a new thread.
  template <class F>
  static std::expected<NamedThread, std::error_code> spawn(std::string name, F body);

  const std::string& name() const;
  bool joinable() const { return thread_.joinable(); }
  // True once the body has returned or panicked (an empty handle counts as finished).
  bool finished() const;
  // The panic's message, once finished() and only when the body ended by an exception.
  std::optional<std::string> panic() const;
  void request_stop() { thread_.request_stop(); }
  // Joins; a thread that would join itself is detached instead of deadlocking.
  void join();
  void detach();

 private:
  struct State {
    explicit State(std::string n) : name(std::move(n)) {}
    std::string name;
    std::optional<std::string> panic;  // written before finished is set
    std::atomic<bool> finished{false};
  };
  static void run(State& state, const std::function<void()>& body);

  std::shared_ptr<State> state_;
  std::jthread thread_;
};

// Waits at most `timeout` for the thread (polling every 5 ms). Joins it and returns true when it
// has finished, however it ended; otherwise leaves it running detached and returns false.
bool join_timeout(NamedThread thread, std::chrono::steady_clock::duration timeout);

template <class F>
std::expected<NamedThread, std::error_code> NamedThread::spawn(std::string name, F body) {
  NamedThread t;
  t.state_ = std::make_shared<State>(std::move(name));
  try {
    t.thread_ =
        std::jthread([state = t.state_, body = std::move(body)](std::stop_token stop) mutable {
          run(*state, [&] {
            if constexpr (std::is_invocable_v<F&, std::stop_token>) {
              body(std::move(stop));
            } else {
              body();
            }
          });
        });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
  return t;
}

}  // namespace korvale::util
