#include "core/audio/app_feed.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "core/audio/app_names.hpp"
#include "core/audio/process_tree.hpp"

namespace korvale::audio {

namespace {

// The mixer waits this long for a lane that has not written yet (an idle stream).
constexpr std::size_t kMaxLagFrames = kAppRate / 20;
constexpr std::size_t kWindowFrames = kAppRate;

// glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, so C++ cannot link it.
int open_pidfd(std::uint32_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

}  // namespace

AppFeed::AppFeed(Target target, RingProducer producer, std::shared_ptr<InputHealth> health)
    : target_(std::move(target)),
      health_(std::move(health)),
      mixer_(std::move(producer), kWindowFrames, kMaxLagFrames) {}

AppFeed::~AppFeed() = default;

std::expected<void, Error> AppFeed::start(const AppHost& host, Clock::time_point deadline,
                                          std::stop_token stop) {
  pidfd_.reset(open_pidfd(target_.pid));
  if (!pidfd_) return std::unexpected(app_not_running(target_.name));
  recording_ = host.record(*this);
  return recording_->start(deadline, stop);
}

void AppFeed::run(std::stop_token stop) {
  for (int pass = 1; !stop.stop_requested(); ++pass) {
    if (auto delivered = recording_->pass(kPass); !delivered) {
      health_->fail(std::move(delivered.error()));
      return;
    }
    if (pass % kPassesPerProcessCheck == 0 && process_ended()) {
      health_->fail(app_not_running(target_.name));
      return;
    }
  }
}

// The tree as it is now: the application may have started the process since the last look.
bool AppFeed::captures(std::uint32_t pid) const {
  return ProcessTree(process_snapshot()).contains(target_.pid, pid);
}

bool AppFeed::process_ended() const {
  pollfd p{pidfd_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace korvale::audio
