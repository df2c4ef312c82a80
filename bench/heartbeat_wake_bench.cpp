// How soon a report reaches the service once something in the engine asks for one: a logged-in
// engine against the fake service, which asks for the next report in 60 s; each round raises
// the wake through the action that asks for a report now and times its arrival at the service.
//   heartbeat_wake_bench [ROUNDS]   (default 30, or KORVALE_BENCH_ROUNDS)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/executor.hpp"
#include "core/log/log.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace korvale;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int rounds_asked(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : std::getenv("KORVALE_BENCH_ROUNDS");
  const int n = text ? std::atoi(text) : 30;
  return n > 0 ? n : 30;
}

// The arrival times of the reports at the service.
class Arrivals {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    times_.push_back(Clock::now());
    changed_.notify_all();
  }
  // The arrival of report number `index` (from 0), if it comes within the limit.
  std::optional<Clock::time_point> wait(std::size_t index, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return times_.size() > index; })) return {};
    return times_[index];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return times_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> times_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int run(int rounds) {
  auto service = testkit::FakeService::start();
  service->radio().set_config(testkit::ServiceConfig{});
  service->radio().set_next_heartbeat_s(60.0);
  const std::string token = service->radio().add_device("dev-1");
  Arrivals arrivals;
  service->radio().on_heartbeat([&](const testkit::HeartbeatRecord&) { arrivals.add(); });

  testkit::TempDir dir;
  auto fakes = testkit::make_engine_fakes();
  auto options = testkit::engine_options(dir.path());
  options.backend_url = service->url();
  auto started = engine::Core::start(options, false, fakes.deps());
  if (!started) throw std::runtime_error(to_string(started.error()));
  auto core = *started;
  core->with_state([&](engine::State& s) {
    s.token = token;
    s.persisted.device_id = "dev-1";
    s.persisted.mode = api::Mode::Korvale;
    s.login_generation = 1;
  });
  if (!arrivals.wait(0, 30s)) throw std::runtime_error("no first report");

  std::vector<double> latencies;
  for (int i = 0; i < rounds; ++i) {
    // Let the task settle into its 60 s wait after the last reply.
    std::this_thread::sleep_for(300ms);
    const std::size_t next = arrivals.count();
    const auto asked = Clock::now();
    (void)core->with_action([&] { execute(*core, {role::HeartbeatNow{}}); });
    const auto arrived = arrivals.wait(next, 10s);
    if (!arrived) throw std::runtime_error("a wake brought no report within 10 s");
    latencies.push_back(ms(*arrived - asked));
  }
  core->shutdown();

  std::ranges::sort(latencies);
  const auto at = [&](double q) {
    return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  fmt::print(
      "heartbeat_wake_bench: wake -> report at the service over {} rounds: median {:.2f} ms, "
      "p90 {:.2f} ms, max {:.2f} ms\n",
      latencies.size(), at(0.5), at(0.9), latencies.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* target : {"core", "backend", "audio", "inhibit"}) {
    log::set_target_level(target, log::Level::warn);
  }
  try {
    return run(rounds_asked(argc, argv));
  } catch (const std::exception& e) {
    fmt::print(stderr, "heartbeat_wake_bench: {}\n", e.what());
    return 1;
  }
}
