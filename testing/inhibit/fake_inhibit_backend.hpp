#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/inhibit/inhibit_backend.hpp"

namespace korvale::testkit {

// A sleep backend in memory: it grants numbered holds, fails, or hangs in acquire until the
// test lets it go, as a slow logind does. Records which thread called. Any thread; a hung call
// is let go when it is destroyed.
class FakeInhibitBackend final : public inhibit::InhibitBackend {
 public:
  enum class Mode { Grant, Fail, Hang };
  static constexpr std::string_view kFailure = "logind is not running";

  ~FakeInhibitBackend() override;

  std::expected<inhibit::InhibitHandle, std::string> acquire() override;
  void release(inhibit::InhibitHandle handle) override;

  void set_mode(Mode mode);
  // From now on `hook` runs after each release, on the releasing thread.
  void on_release(std::function<void()> hook);
  // A hung acquire goes on and grants its hold.
  void let_go();
  bool wait_hanging(std::chrono::milliseconds limit);
  // Blocks until `n` holds are granted and not yet released, at most `limit`.
  bool wait_open(std::size_t n, std::chrono::milliseconds limit);
  // Blocks until `n` acquire calls have returned, at most `limit`.
  bool wait_acquired(std::size_t n, std::chrono::milliseconds limit);

  std::size_t acquires() const;  // calls that returned
  std::size_t releases() const;
  std::size_t open_holds() const;
  // The thread names of the acquire and release calls, in order.
  std::vector<std::string> callers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Mode mode_ = Mode::Grant;
  bool hanging_ = false;
  std::int64_t next_id_ = 1;
  std::set<std::int64_t> open_;
  std::size_t acquires_ = 0;
  std::size_t releases_ = 0;
  std::vector<std::string> callers_;
  std::function<void()> on_release_;
};

}  // namespace korvale::testkit
