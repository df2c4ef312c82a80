/*
 * Checks for a newer release and installs it, with a one-entry slot carrying the result from one
 * step to the other. A check fills or empties `pending_update_`; an install empties it, downloads
 * the package, reserves the engine for maintenance, runs the installer and then asks the shell to
 * restart. `Shell::update_installing` keeps two installs from overlapping, while `pending_mutex_`
 * covers just the slot and is not held during a download. The coroutine entry points hand this
 * blocking work to the shell's pool, so they need shared ownership of the objects they touch.
 */
#include "app/updater/updates.hpp"

#include <fmt/format.h>

#include <utility>

#include "app/updater/update_settings.hpp"
#include "core/log/log.hpp"

namespace korvale::app::updater {
namespace {

constexpr std::string_view kTarget = "updater";

std::unexpected<CommandError> refused(std::string code, std::string detail) {
  return std::unexpected(shell_error(std::move(code), std::move(detail)));
}

std::unexpected<CommandError> in_progress() {
  return refused("update_in_progress", "an update is already being installed");
}

// Clears `update_installing` when the install ends, however it ends.
class InstallingFlag {
 public:
  explicit InstallingFlag(Shell& shell) : shell_(shell) {}
  ~InstallingFlag() { shell_.update_installing.store(false); }
  InstallingFlag(const InstallingFlag&) = delete;
  InstallingFlag& operator=(const InstallingFlag&) = delete;

 private:
  Shell& shell_;
};

}  // namespace

CommandError busy_error(const Shell& shell) {
  if (auto core = shell.core(); core && core->role() == api::Role::OnAir) {
    return shell_error("update_while_on_air", "updates are never installed while on air");
  }
  return shell_error("update_while_transition", "a handover involving this device is in progress");
}

// An engine cell without a core refuses the install with its stored error, so an engine that is
// still starting or failed to start blocks updates too.
std::optional<CommandError> refuse_if_busy(const Shell& shell) {
  auto core = shell.core();
  if (!core) return core.error();
  if (core->busy()) return busy_error(shell);
  return std::nullopt;
}

Updates::Answer Updates::check_update_now() {
  std::optional<UpdateInfo> info;
  // The lambda gathers the early returns into one value, so success and failure both pass through
  // the logging below, after the slot's lock is released.
  auto answer = [&]() -> Answer {
    auto made = deps_.make_updater();
    if (!made) return refused("update_check_failed", made.error());
    // Shared ownership lets the updater outlive this call: the pending entry keeps it for the
    // later download.
    auto updater = std::make_shared<const Updater>(std::move(*made));
    auto found = updater->check();
    if (!found) return refused("update_check_failed", found.error());
    util::LockGuard lock(pending_mutex_);
    // A check that succeeds and finds nothing drops an earlier find. A check that fails returns
    // before this point and leaves the slot as it was.
    if (!*found) {
      pending_update_.reset();
      return commands::Result();
    }
    const auto& r = **found;
    // The texts are copied out before the record is moved into the slot on the next line; `r`
    // refers to that same record and must not be read after the move.
    info = UpdateInfo{r.version.text(), r.current.text(), r.notes, r.date};
    pending_update_ = Pending{std::move(**found), updater};
    return *info;
  }();
  if (!answer) {
    log::info(kTarget, "update check failed: {}", to_json(answer.error()));
  } else if (info) {
    log::info(kTarget, "update available: {} -> {}", info->current_version, info->version);
  } else {
    log::info(kTarget, "no update available");
  }
  return answer;
}

Updates::Answer Updates::install_update_now(Shell& shell) {
  if (auto refusal = refuse_if_busy(shell)) return std::unexpected(*refusal);
  // The flag belongs to the install that set it: a refused second one leaves it set.
  if (shell.update_installing.exchange(true)) return in_progress();
  std::optional<Pending> taken;
  {
    util::LockGuard lock(pending_mutex_);
    // Taking the entry out means a release gets one install attempt. If the download or the
    // installer fails, the slot stays empty and a new check is needed.
    taken = std::exchange(pending_update_, std::nullopt);
  }
  if (!taken) {
    // The scope guard is created only in `install_taken`, so this path has to clear the flag by
    // hand.
    shell.update_installing.store(false);
    return refused("update_not_found", "check for updates first");
  }
  return install_taken(shell, std::move(*taken));
}

Updates::Answer Updates::install_taken(Shell& shell, Pending pending) {
  // An optional rather than a plain local, so that the success path can clear the flag before the
  // restart is requested; the error returns clear it through the destructor.
  std::optional<InstallingFlag> flag(std::in_place, shell);
  const auto version = pending.record.version.text();
  log::info(kTarget, "downloading update {}", version);
  auto package = pending.updater->download(pending.record);
  if (!package) return refused("update_download_failed", package.error());

  // The engine is looked up again because its state may have changed during the download. The
  // reservation, not the check made before the download, decides whether the install may go on.
  auto core = shell.core();
  if (!core) return std::unexpected(core.error());
  auto reserved = core->reserve_maintenance();
  if (!reserved) {
    switch (reserved.error().code()) {
      case api::CoreError::Code::OnAir:
        return std::unexpected(busy_error(shell));
      case api::CoreError::Code::Maintenance:
        return in_progress();
      default:
        return refused("update_install_failed", api::to_string(reserved.error()));
    }
  }
  log::warn(kTarget, "installing update {} (the app restarts)", version);
  // On failure the local reservation is destroyed on return, which frees the engine for use again.
  if (auto installed = deps_.installer->install(pending.record, *package); !installed) {
    return refused("update_install_failed", installed.error());
  }
  // Swapping with an empty string gives up the package's buffer now; `clear()` could keep the
  // capacity.
  std::string().swap(*package);
  flag.reset();
  {
    util::LockGuard lock(held_mutex_);
    // Moving the guard into the member stops the reservation from ending with this function.
    held_ = std::move(*reserved);
  }
  // Both values are stored before `restart()` is called, so whatever ends the main loop already
  // finds the restart exit mode.
  shell.quitting.store(true);
  shell.exit_mode.store(ExitMode::restart);
  deps_.restart();
  return commands::Result();
}

bool Updates::has_pending() const {
  util::LockGuard lock(pending_mutex_);
  return pending_update_.has_value();
}

// Passed as a function and its arguments: GCC 12 destroys a capturing lambda written inside a
// co_await expression twice.
Updates::Answer Updates::run_check(std::shared_ptr<Updates> self) {
  return self->check_update_now();
}

Updates::Answer Updates::run_install(std::shared_ptr<Updates> self, std::shared_ptr<Shell> shell) {
  return self->install_update_now(*shell);
}

asio::awaitable<Updates::Answer> Updates::check_update(std::shared_ptr<Updates> self,
                                                       std::shared_ptr<Shell> shell) {
  const auto tasks = shell->tasks();
  co_return co_await tasks.run_blocking(&Updates::run_check, std::move(self));
}

asio::awaitable<Updates::Answer> Updates::install_update(std::shared_ptr<Updates> self,
                                                         std::shared_ptr<Shell> shell) {
  // The task handle is fetched first because `shell` is moved away in the next statement.
  const auto tasks = shell->tasks();
  co_return co_await tasks.run_blocking(&Updates::run_install, std::move(self), std::move(shell));
}

std::expected<Updater, std::string> builtin_updater(std::shared_ptr<const net::TlsConfig> tls) {
  UpdaterConfig config;
  config.endpoints = {fmt::format("https://{}/broadcaster/latest.json", KORVALE_UPDATE_HOST)};
  config.pubkey = KORVALE_UPDATE_PUBKEY;
  config.current_version = KORVALE_UPDATE_APP_VERSION;
  config.target = "linux";
  config.arch = KORVALE_UPDATE_ARCH;
  config.bundle_type = KORVALE_BUNDLE_TYPE;
  config.user_agent = fmt::format("KorvaleBroadcaster-updater/{}", config.current_version);
  config.tls = std::move(tls);
  return Updater::create(std::move(config));
}

std::shared_ptr<Installer> builtin_installer() {
  auto exe = running_executable();
  // If the running program's path can't be found, the installer is still built, with an empty
  // path.
  return std::make_shared<ExecutableInstaller>(KORVALE_BUNDLE_TYPE,
                                               exe ? *exe : std::filesystem::path());
}

}  // namespace korvale::app::updater
