/*
 * Runs a headless weston for as long as a WestonDisplay lives. start makes a scratch directory for
 * the runtime directory and the log, spawns the compositor and returns once its socket is there;
 * the destructor passes the process and the scratch directory to end_daemon.
 */
#include "testing/app/weston_display.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "testing/pulse/process.hpp"

namespace korvale::testkit {

namespace fs = std::filesystem;

std::expected<std::unique_ptr<WestonDisplay>, std::string> WestonDisplay::start() {
  const auto weston = process::find_program("weston");
  if (!weston) return std::unexpected(std::string("weston is not installed"));
  auto dir = process::make_scratch_dir("korvale-weston");
  if (!dir) return std::unexpected(dir.error());
  std::unique_ptr<WestonDisplay> display(new WestonDisplay);
  display->dir_ = *dir;
  display->runtime_dir_ = *dir / "runtime";
  display->name_ = "korvale-wayland-" + std::to_string(::getpid());
  std::error_code error;
  fs::create_directories(display->runtime_dir_, error);
  // Set explicitly because create_directories leaves the mode to the umask, while a runtime
  // directory must be its owner's alone.
  if (!error) fs::permissions(display->runtime_dir_, fs::perms::owner_all, error);
  if (error) return std::unexpected("runtime directory: " + error.message());

  process::Spawn spec;
  // No configuration of the machine's user, and no idle lock while a slow test waits; the CPU
  // renderer draws what the clients show, as a desktop would.
  spec.argv = {*weston,
               "--backend=headless-backend.so",
               "--use-pixman",
               "--socket=" + display->name_,
               "--idle-time=0",
               "--no-config",
               "--log=" + (*dir / "weston.log").string()};
  spec.env = std::vector<std::string>{"XDG_RUNTIME_DIR=" + display->runtime_dir_.string(),
                                      "HOME=" + dir->string(), "PATH=/usr/bin:/bin"};
  auto pid = process::spawn(spec);
  if (!pid) return std::unexpected("weston: " + pid.error());
  // Stored before the wait, so that a failed wait destroys `display` with the pid it has to end.
  display->pid_ = *pid;
  if (auto ready =
          process::wait_for_socket(display->pid_, display->runtime_dir_ / display->name_,
                                   std::chrono::seconds(30), "weston's socket did not appear");
      !ready) {
    // The log is copied into the message while `display` still exists, since its destructor runs
    // on this return.
    return std::unexpected(ready.error() + "\n" + display->log_text());
  }
  return display;
}

std::string WestonDisplay::log_text() const {
  // A log that cannot be opened reads as an empty string.
  std::ifstream in(dir_ / "weston.log");
  return {std::istreambuf_iterator<char>(in), {}};
}

WestonDisplay::~WestonDisplay() { process::end_daemon(pid_, dir_, 5000); }

}  // namespace korvale::testkit
