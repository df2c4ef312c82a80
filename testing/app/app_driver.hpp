#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/app/webdriver.hpp"

namespace korvale::testkit::webdriver {

// Where the program runs: its X display, session bus and home (fresh XDG folders below it).
struct AppPlace {
  std::string display;      // ":N"
  std::string bus_address;  // the private session bus
  std::filesystem::path home;
};

// The program's environment under the driver: fresh XDG folders, automation allowed, nothing
// that leaves the machine (the service address points at a closed loopback port unless
// `extra` names another). Later entries of `extra` win.
std::vector<std::string> app_environment(const AppPlace& place,
                                         const std::vector<std::string>& extra = {});

// The program started through WebKitWebDriver with "--automation" and its session; the driver
// ends the program with the session. Logs in place.home / "webdriver.log". The driver runs a
// launcher (place.home / "launch") that waits for the program and keeps its exit status; the
// program gets SIGTERM when the launcher is killed.
class AppDriver {
 public:
  static Result<std::unique_ptr<AppDriver>> start(
      const std::string& program, const AppPlace& place,
      const std::vector<std::string>& extra_env = {}, std::vector<std::string> args = {},
      std::chrono::seconds limit = std::chrono::seconds(300));

  Session& session() { return *session_; }
  // The program's exit status once it ended within `limit` (128 + the signal when one killed
  // it), or none.
  std::optional<int> exit_status(std::chrono::milliseconds limit) const;
  // Saves the view as a PNG file (its folder is made).
  Result<void> save_screenshot(const std::filesystem::path& png);

 private:
  AppDriver() = default;

  std::filesystem::path status_file_;
  std::unique_ptr<Driver> driver_;
  std::unique_ptr<Session> session_;
};

}  // namespace korvale::testkit::webdriver
