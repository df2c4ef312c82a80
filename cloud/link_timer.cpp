/*
 * Runs the link's timing on the system's steady and wall clocks, with one timer shared by all
 * callers.
 */
#include "cloud/link_timer.hpp"

namespace korvale::cloud {
namespace {

class SystemTimer final : public LinkTimer {
 public:
  SteadyTime now() override { return std::chrono::steady_clock::now(); }
  WallTime wall() override { return std::chrono::system_clock::now(); }
  asio::awaitable<bool> sleep_until(SteadyTime deadline, runtime::Notify& wake) override {
    const auto left = deadline - now();
    // A deadline already reached returns true without touching `wake`, so a pending permit stays
    // for the next wait.
    if (left <= SteadyTime::duration::zero()) co_return true;
    const auto woke = co_await wake.sleep_or_wake(left);
    co_return woke == runtime::Wakeup::timer;
  }
};

}  // namespace

std::shared_ptr<LinkTimer> system_timer() {
  static const auto timer = std::make_shared<SystemTimer>();
  return timer;
}

}  // namespace korvale::cloud
