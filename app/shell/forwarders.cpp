#include "app/shell/forwarders.hpp"

#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace korvale::app {
namespace {

constexpr std::string_view kTarget = "app::shell";

// How often the levels forwarder looks whether the hidden window has been shown.
constexpr std::chrono::milliseconds kHiddenLevelsLook{250};

template <class F, class... Args>
void call_hook(const F& hook, const Args&... args) {
  if (hook) hook(args...);
}

// Follows the radio for the crash reports and the snapshot for the tray and the usage
// statistics; the window gets it while it is visible.
class SnapshotDelivery {
 public:
  void operator()(Shell& shell, const api::Snapshot& snapshot) {
    std::optional<std::string> code;
    if (snapshot.radio) code = snapshot.radio->codename;
    if (code != radio_) {
      radio_ = code;
      call_hook(shell.hooks().set_radio, radio_);
    }
    call_hook(shell.hooks().tray_update, snapshot);
    call_hook(shell.hooks().usage_observe, snapshot);
    if (shell.window_visible.load()) shell.emitter().emit("snapshot", json::to_text(snapshot));
  }

 private:
  std::optional<std::string> radio_;
};

asio::awaitable<void> forward_snapshots(std::weak_ptr<Shell> weak,
                                        engine::SnapshotReceiver snapshots) {
  // Awaited into a name: with the await inside the if's condition GCC 12 builds code that stops
  // on an illegal instruction.
  const bool closed =
      co_await forward_watch(std::move(weak), std::move(snapshots), SnapshotDelivery());
  if (closed) log::warn(kTarget, "core snapshot channel closed");
}

// Blocking: the levels channel has only a blocking wait. One read per interval at most, so the
// events carry the newest frame rather than a queue of old ones.
void forward_levels(const std::weak_ptr<Shell>& weak, const util::ClockPtr& clock,
                    const LevelsReceiver& levels) {
  auto last_read = clock->steady() - kLevelsInterval;
  std::uint64_t seen = levels.version();
  while (levels.wait_for_change(seen)) {
    if (clock->steady() < last_read + kLevelsInterval)
      clock->sleep_until(last_read + kLevelsInterval);
    // The version before the frame: a frame published in between is read again, never lost.
    seen = levels.version();
    const api::Levels frame = levels.latest();
    last_read = clock->steady();
    bool visible = false;
    {
      const auto shell = weak.lock();
      if (!shell) return;
      visible = shell->window_visible.load();
      if (visible) shell->emitter().emit("levels", json::to_text(frame));
    }
    // Hidden: nothing is sent, so the frames are not followed either; the window is looked at a
    // few times a second instead of at every frame.
    if (!visible) clock->sleep_until(last_read + kHiddenLevelsLook);
  }
}

asio::awaitable<void> run_levels(std::weak_ptr<Shell> weak, runtime::Handle tasks,
                                 util::ClockPtr clock, LevelsReceiver levels) {
  co_await tasks.run_blocking(forward_levels, weak, clock, levels);
}

}  // namespace

void spawn_snapshot_forwarder(const std::shared_ptr<Shell>& shell,
                              engine::SnapshotReceiver snapshots) {
  shell->tasks().spawn(forward_snapshots(shell, std::move(snapshots)));
}

void spawn_levels_forwarder(const std::shared_ptr<Shell>& shell, LevelsReceiver levels) {
  shell->tasks().spawn(run_levels(shell, shell->tasks(), shell->clock(), std::move(levels)));
}

void spawn_forwarders(const std::shared_ptr<Shell>& shell) {
  auto core = shell->core();
  if (!core) return;
  spawn_snapshot_forwarder(shell, core->snapshots());
  spawn_levels_forwarder(shell, core->levels());
}

void set_window_visible(Shell& shell, bool visible) {
  const bool was = shell.window_visible.exchange(visible);
  if (!visible || was) return;
  auto core = shell.core();
  if (!core) return;
  shell.emitter().emit("snapshot", json::to_text(*core->snapshots().borrow()));
}

void resend_state(Shell& shell) {
  auto core = shell.core();
  if (auto error = shell.core_error()) {
    shell.emitter().emit("shell-error", json::to_text(to_json(*error)));
  } else if (core && shell.window_visible.load()) {
    shell.emitter().emit("snapshot", json::to_text(*core->snapshots().borrow()));
  }
}

}  // namespace korvale::app
