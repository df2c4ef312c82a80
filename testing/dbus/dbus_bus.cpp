/*
 * Runs a private dbus-daemon and talks to it through sd-bus. start() creates the object, then
 * launch() fills in the directory, the address and the process id one by one; the destructor hands
 * what was filled in to end_daemon, after a failed launch too. The daemon counts as ready once its
 * socket appears. wait_for_name opens a client connection of its own and polls over it.
 */
#include "testing/dbus/dbus_bus.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/pulse/process.hpp"

namespace korvale::testkit {

namespace fs = std::filesystem;

namespace {

constexpr int kReadyTimeoutMs = 15000;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::string config(const fs::path& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
         socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

// The bus error's message wins over r. Without one, r is read as an errno of either sign, so -2
// and 2 both give the text of ENOENT; connect_bus passes an empty error to get just that.
std::string bus_error_text(const sd_bus_error& error, int r) {
  if (error.message != nullptr) return error.message;
  return std::strerror(r < 0 ? -r : r);
}

std::expected<SdBusPtr, std::string> connect_bus(const std::string& address) {
  sd_bus* raw = nullptr;
  if (const int r = sd_bus_new(&raw); r < 0) return std::unexpected(bus_error_text({}, r));
  // Owned from here on, so every later error return releases the connection.
  SdBusPtr bus(raw);
  int r = sd_bus_set_address(bus.get(), address.c_str());
  // Must be set before the start: it makes sd-bus say Hello to the daemon, which does not serve a
  // client that skipped it. Each step runs only if the one before succeeded, so r keeps the first
  // failure.
  if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
  if (r >= 0) r = sd_bus_start(bus.get());
  if (r < 0) return std::unexpected("connecting to " + address + ": " + bus_error_text({}, r));
  return bus;
}

std::expected<std::unique_ptr<DbusBus>, std::string> DbusBus::start() {
  std::unique_ptr<DbusBus> bus(new DbusBus);
  if (auto launched = bus->launch(); !launched) {
    // The log is read while `bus` still lives, because its destructor is given the directory that
    // holds the log.
    return std::unexpected("starting dbus-daemon: " + launched.error() + "\n" + bus->log());
  }
  return bus;
}

DbusBus::~DbusBus() { process::end_daemon(pid_, dir_, 5000); }

std::expected<void, std::string> DbusBus::launch() {
  auto scratch = process::make_scratch_dir("korvale-dbus");
  if (!scratch) return std::unexpected(scratch.error());
  dir_ = std::move(*scratch);
  const fs::path socket = dir_ / "bus";
  address_ = "unix:path=" + socket.string();
  {
    // The inner scope closes the file, and so flushes it, before the daemon is spawned to read it.
    std::ofstream out(dir_ / "bus.conf");
    out << config(socket);
    if (!out) return std::unexpected(std::string("cannot write the bus configuration"));
  }
  const int log_fd =
      ::open((dir_ / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) return std::unexpected(errno_text("daemon log"));
  process::Spawn spec;
  // With --nofork the spawned process stays the daemon itself, so pid_ names the process to end.
  spec.argv = {"dbus-daemon", "--nofork", "--nopidfile",
               "--config-file=" + (dir_ / "bus.conf").string()};
  spec.out = log_fd;
  spec.err = log_fd;
  auto pid = process::spawn(spec);
  ::close(log_fd);
  if (!pid) return std::unexpected(pid.error());
  // Stored before the wait, so that a daemon whose socket never appears is still ended by the
  // destructor.
  pid_ = *pid;

  return process::wait_for_socket(pid_, socket, std::chrono::milliseconds(kReadyTimeoutMs),
                                  "the bus socket did not appear in time");
}

bool DbusBus::wait_for_name(const std::string& name, std::chrono::milliseconds limit) const {
  auto bus = connect_bus(address_);
  if (!bus) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int r = sd_bus_call_method(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                                     name.c_str());
    // A failed call leaves owned at 0 and counts as "not yet": the loop asks again until the
    // limit.
    if (r >= 0) sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (owned) return true;
    // Checked after the question, so even a limit of zero asks once.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string DbusBus::log() const {
  std::ifstream in(dir_ / "daemon.log", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace korvale::testkit
