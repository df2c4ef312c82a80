#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "core/inhibit/inhibit_backend.hpp"
#include "core/util/thread.hpp"

namespace korvale::inhibit {

// Holds off system sleep while the engine broadcasts: acquire starts a "sleep-inhibit" thread
// that takes the backend's hold and keeps it until release. Never fails towards the caller; a
// backend that cannot hold (no system bus, no logind) is logged once per inhibitor and otherwise
// ignored. acquire and release need exclusive access (the engine's inhibitor lock); the thread
// shares only its stop signal and the backend with them.
class SleepInhibitor {
 public:
  static constexpr std::string_view kSwitchVar = "KORVALE_BROADCASTER_NO_INHIBIT";
  static constexpr std::chrono::milliseconds kReleaseWait{1000};

  // A null backend holds nothing.
  explicit SleepInhibitor(std::shared_ptr<InhibitBackend> backend,
                          std::chrono::milliseconds release_wait = kReleaseWait);
  ~SleepInhibitor();  // releases
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Starts holding unless already holding or switched off: kSwitchVar set to any valid text,
  // the empty one included, read at each acquire that would start the thread.
  void acquire();
  // Stops holding and waits up to release_wait for the thread, then leaves it detached; a
  // thread still inside the backend's acquire releases what it gets as soon as it returns.
  void release();
  bool holding() const { return held_.has_value(); }

 private:
  std::shared_ptr<InhibitBackend> backend_;
  std::chrono::milliseconds release_wait_;
  std::optional<util::NamedThread> held_;
  // Shared with the threads: set by the first one whose backend could not hold.
  std::shared_ptr<std::atomic<bool>> failure_logged_;
};

}  // namespace korvale::inhibit
