/*
 * Builds the shell around a running task pool and guards the parts that several threads change.
 * The pool is created first, so no shell exists without one. Labels and tray each have their own
 * lock and are handed out as copies, so no caller holds a lock while using them.
 */
#include "app/shell/shell.hpp"

namespace korvale::app {

std::expected<std::shared_ptr<Shell>, std::string> Shell::create(engine::CoreOptions options,
                                                                 std::filesystem::path log_dir,
                                                                 Deps deps) {
  runtime::RuntimeOptions pool_options;
  pool_options.name = "korvale-shell";
  auto pool = runtime::Runtime::create(std::move(pool_options));
  if (!pool) return std::unexpected(pool.error());
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Shell>(
      new Shell(std::move(options), std::move(log_dir), std::move(deps), std::move(*pool)));
}

Shell::Shell(engine::CoreOptions options, std::filesystem::path log_dir, Deps deps,
             runtime::Runtime pool)
    : options_(std::move(options)),
      log_dir_(std::move(log_dir)),
      deps_(std::move(deps)),
      pool_(std::move(pool)) {}

// The pool goes first: its tasks may still read the rest.
Shell::~Shell() { pool_.shutdown(); }

bool Shell::shutdown_engine() {
  auto core = engine_.get();
  if (!core) return false;
  // A second caller blocks here until the first shutdown has returned, then skips its own. A plain
  // flag would let it go on while the engine is still stopping.
  std::call_once(shutdown_once_, [&] { core->shutdown(); });
  return true;
}

ShellLabels Shell::labels() const {
  util::LockGuard lock(labels_mutex_);
  return labels_;
}

void Shell::set_labels(ShellLabels labels) {
  util::LockGuard lock(labels_mutex_);
  labels_ = std::move(labels);
}

bool Shell::tray_created() const {
  util::LockGuard lock(tray_mutex_);
  return tray_ != nullptr;
}

void Shell::set_tray(std::shared_ptr<TrayHandles> tray) {
  util::LockGuard lock(tray_mutex_);
  tray_ = std::move(tray);
}

std::shared_ptr<TrayHandles> Shell::tray() const {
  util::LockGuard lock(tray_mutex_);
  return tray_;
}

}  // namespace korvale::app
