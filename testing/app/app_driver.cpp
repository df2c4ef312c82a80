#include "testing/app/app_driver.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "testing/eventually.hpp"

namespace korvale::testkit::webdriver {

std::vector<std::string> app_environment(const AppPlace& place,
                                         const std::vector<std::string>& extra) {
  std::vector<std::string> env = {
      "HOME=" + place.home.string(),
      "XDG_CONFIG_HOME=" + (place.home / "config").string(),
      "XDG_STATE_HOME=" + (place.home / "state").string(),
      "XDG_DATA_HOME=" + (place.home / "data").string(),
      "XDG_CACHE_HOME=" + (place.home / "cache").string(),
      "PATH=/usr/bin:/bin",
      "DISPLAY=" + place.display,
      "DBUS_SESSION_BUS_ADDRESS=" + place.bus_address,
      "KORVALE_TEST_AUTOMATION=1",
      // Nothing listens there: the engine stays logged out and nothing leaves the machine.
      "KORVALE_BACKEND_URL=http://127.0.0.1:9",
      "KORVALE_BROADCASTER_SECRETS=file",
      // The release check would reach the maker's site; crash reports stay off (no endpoint).
      "KORVALE_BROADCASTER_RELEASE_URL=off",
      "PULSE_SERVER=unix:" + (place.home / "no-pulse").string(),
      "NO_AT_BRIDGE=1",
      "GDK_BACKEND=x11",
      "WEBKIT_DISABLE_COMPOSITING_MODE=1",
  };
  // WebKit's sandbox cannot start as root (bubblewrap); only the tests turn it off.
  if (::geteuid() == 0) env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  // A sanitizer build of the program keeps the suite's settings (suppressions included).
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  for (const auto& entry : extra) {
    const auto name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(entry);
  }
  return env;
}

namespace {

// A quoted word of the POSIX shell.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Writes the launcher that runs `program` with the driver's arguments and environment and then
// writes its exit status; its path.
Result<std::filesystem::path> write_launcher(const std::string& program,
                                             const std::filesystem::path& dir,
                                             const std::filesystem::path& status) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::remove(status, ec);
  const auto path = dir / "korvale-launcher";
  {
    std::ofstream out(path, std::ios::trunc);
    // Not exec: the shell stays to hear the exit. setpriv hands the program SIGTERM should the
    // shell be killed (the driver ends its browser so).
    out << "#!/bin/sh\n"
        << "/usr/bin/setpriv --pdeathsig TERM -- " << shell_quoted(program) << " \"$@\"\n"
        << "code=$?\n"
        << "echo \"$code\" > " << shell_quoted(status.string() + ".part") << "\n"
        << "mv " << shell_quoted(status.string() + ".part") << " " << shell_quoted(status.string())
        << "\n"
        << "exit \"$code\"\n";
    if (!out) return std::unexpected("cannot write " + path.string());
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
  if (ec) return std::unexpected("cannot make " + path.string() + " executable");
  return path;
}

}  // namespace

Result<std::unique_ptr<AppDriver>> AppDriver::start(const std::string& program,
                                                    const AppPlace& place,
                                                    const std::vector<std::string>& extra_env,
                                                    std::vector<std::string> args,
                                                    std::chrono::seconds limit) {
  std::unique_ptr<AppDriver> app(new AppDriver);
  auto driver = Driver::start(app_environment(place, extra_env), place.home / "webdriver.log");
  if (!driver) return std::unexpected(driver.error());
  app->driver_ = std::move(*driver);
  app->status_file_ = place.home / "launch" / "exit-status";
  auto launcher = write_launcher(program, place.home / "launch", app->status_file_);
  if (!launcher) return std::unexpected(launcher.error());
  args.insert(args.begin(), "--automation");
  auto session = Session::create(*app->driver_, launcher->string(), args, limit);
  if (!session) return std::unexpected(session.error());
  app->session_ = std::move(*session);
  return app;
}

std::optional<int> AppDriver::exit_status(std::chrono::milliseconds limit) const {
  std::optional<int> code;
  eventually(
      [&] {
        std::ifstream in(status_file_);
        int value = 0;
        if (in >> value) code = value;
        return code.has_value();
      },
      limit, std::chrono::milliseconds(100));
  return code;
}

Result<void> AppDriver::save_screenshot(const std::filesystem::path& png) {
  auto bytes = session_->screenshot();
  if (!bytes) return std::unexpected(bytes.error());
  std::error_code ec;
  std::filesystem::create_directories(png.parent_path(), ec);
  std::ofstream out(png, std::ios::binary | std::ios::trunc);
  out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  if (!out) return std::unexpected("cannot write " + png.string());
  return {};
}

}  // namespace korvale::testkit::webdriver
