/*
 * Watches one output device from a thread of its own and fails the input's health once the device
 * is gone. The thread wakes every period but asks the host only after enough silence. The Park is
 * shared by the thread and the Watcher, whose destructor uses it to end the wait early.
 */
#include "core/audio/watcher.hpp"

#include <fmt/format.h>

#include "core/audio/loopback.hpp"

namespace korvale::audio {

std::unique_ptr<Watcher> Watcher::spawn(const std::string& label, std::string watched, HostPtr host,
                                        std::shared_ptr<InputHealth> health,
                                        std::chrono::milliseconds period,
                                        std::chrono::milliseconds silence) {
  auto park = std::make_shared<Park>();
  std::unique_ptr<Watcher> watcher(new Watcher(park));
  auto thread = util::NamedThread::spawn(
      fmt::format("input-watch {}", label),
      [park, watched = std::move(watched), host = std::move(host), health = std::move(health),
       period, silence] { run(*park, watched, *host, *health, period, silence); });
  // Without the thread the input is only unwatched; its stream errors still reach the health.
  if (thread) watcher->thread_ = std::move(*thread);
  return watcher;
}

Watcher::~Watcher() {
  {
    std::lock_guard lock(park_->mutex);
    // Set under the mutex, so the change cannot slip between the thread's test of the flag and its
    // wait.
    park_->stop = true;
  }
  park_->wake.notify_all();
  thread_.join();
}

void Watcher::run(Park& park, const std::string& watched, const Host& host, InputHealth& health,
                  std::chrono::milliseconds period, std::chrono::milliseconds silence) {
  for (;;) {
    {
      std::unique_lock lock(park.mutex);
      // A timeout goes on to the checks below, after the lock is dropped, so a slow host query
      // does not hold up the destructor's locking.
      if (park.wake.wait_for(lock, period, [&] { return park.stop; })) return;
    }
    if (health.failed()) return;
    if (health.silent_for() < silence) continue;
    // Silence alone is no failure: a device that is still listed may just be idle.
    if (find_output(host, watched)) continue;
    health.fail(Error{fmt::format("output device \"{}\" is gone", watched)});
    return;
  }
}

}  // namespace korvale::audio
