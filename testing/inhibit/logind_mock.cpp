/*
 * Runs dbusmock's logind template as a child process on the given private bus and asks it for its
 * inhibitors. start() is the way in: it launches the process in a scratch directory and returns
 * the object only once the logind name is on the bus. The mock's output goes to a log file there,
 * which is added to the error when the name does not appear.
 */
#include "testing/inhibit/logind_mock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "testing/pulse/process.hpp"

namespace korvale::testkit {

namespace fs = std::filesystem;

namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(30);
// dbusmock is a package of Debian's own Python, which need not be the first python3 on PATH.
constexpr const char* kPython = "/usr/bin/python3";

// Call it right after the failed call, before anything else can change errno.
std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::expected<std::unique_ptr<LogindMock>, std::string> LogindMock::start(const DbusBus& bus) {
  // The constructor is private, so make_unique cannot reach it. From here on, each early return
  // destroys the object and so runs its cleanup.
  std::unique_ptr<LogindMock> mock(new LogindMock(bus));
  if (auto launched = mock->launch(); !launched) {
    return std::unexpected("starting the logind mock: " + launched.error());
  }
  if (!bus.wait_for_name("org.freedesktop.login1", kReadyTimeout)) {
    return std::unexpected("starting the logind mock: it did not take its name on the bus\n" +
                           mock->log());
  }
  return mock;
}

// Also runs after a failed launch, when pid_ may still be -1.
LogindMock::~LogindMock() { process::end_daemon(pid_, dir_, 5000); }

std::expected<void, std::string> LogindMock::launch() {
  auto scratch = process::make_scratch_dir("korvale-logind");
  if (!scratch) return std::unexpected(scratch.error());
  dir_ = std::move(*scratch);
  const int log_fd =
      ::open((dir_ / "mock.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) return std::unexpected(errno_text("mock log"));
  process::Spawn spec;
  spec.argv = {kPython, "-m", "dbusmock", "--system", "--template", "logind"};
  // The mock is told to use the system bus, and this address makes that the private one.
  spec.env = std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus_.address(),
                                      "HOME=" + dir_.string(), "PYTHONDONTWRITEBYTECODE=1",
                                      "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
  spec.out = log_fd;
  spec.err = log_fd;
  auto pid = process::spawn(spec);
  ::close(log_fd);
  if (!pid) return std::unexpected(pid.error());
  pid_ = *pid;
  return {};
}

// Opens a connection of its own for each call and reads the reply, an array of (ssssuu) entries:
// four strings, then two numbers for user and process.
std::expected<std::vector<LogindMock::Inhibitor>, std::string> LogindMock::inhibitors() const {
  auto bus = connect_bus(bus_.address());
  if (!bus) return std::unexpected(bus.error());
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "");
  std::vector<Inhibitor> out;
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
  // One r carries the state through: positive after an entry, 0 at the end of the array, negative
  // on an error. A failed call skips the loop, and an empty list ends it at the first read.
  while (r > 0) {
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    r = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
    // The strings belong to the reply, so they are copied before it is released. uid and pid must
    // be read to match the signature but are not kept.
    if (r > 0) out.push_back({what, who, why, mode});
  }
  std::expected<std::vector<Inhibitor>, std::string> result = std::move(out);
  // An error replaces the entries read so far. The text is made before `error` is freed below.
  if (r < 0) result = std::unexpected("ListInhibitors: " + bus_error_text(error, r));
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return result;
}

std::string LogindMock::log() const {
  // If the file does not exist, nothing is read and the result is empty.
  std::ifstream in(dir_ / "mock.log", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace korvale::testkit
