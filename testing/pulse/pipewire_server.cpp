/*
 * Starts a private PipeWire sound server in a scratch directory and runs pactl against it. The
 * launch goes in order of dependency: directory and configuration, message bus, daemon, session
 * manager, PulseAudio server, with a wait wherever the next step needs the one before. Each
 * process id is stored as soon as it is known, so the destructor can also clean up a launch that
 * stopped halfway. All the processes get the same environment, which points into the directory and
 * at the private bus, and each writes a log there that ends up in the error text of a failed
 * start.
 */
#include "testing/pulse/pipewire_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "testing/dbus/dbus_bus.hpp"
#include "testing/pulse/process.hpp"
#include "testing/pulse/pulse_server.hpp"

namespace korvale::testkit {

namespace fs = std::filesystem;

namespace {

// Applies to each wait on its own: two for sockets and one for the session manager. A slow launch
// can therefore spend about 3 x 15 = 45 seconds waiting before it gives up.
constexpr auto kReadyTimeout = std::chrono::milliseconds(15000);
// These names also form the log file names, so they must match the ones launch() passes to
// spawn(); otherwise log() would look for files that do not exist.
constexpr const char* kPrograms[] = {"pipewire", "wireplumber", "pipewire-pulse"};

// A file that is missing or cannot be opened reads as empty text, which lets log() run at any
// stage of the launch.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An error in creating the directories is not looked at by itself: without the directory the file
// cannot be opened, and the result is false anyway.
bool write_text(const fs::path& path, std::string_view text) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

bool PipeWireServer::available() {
  for (const char* program : kPrograms) {
    if (!process::find_program(program)) return false;
  }
  return true;
}

// On failure the message, logs included, is built before the unique_ptr is destroyed. That order
// matters, because the destructor removes the directory holding the logs.
std::expected<std::unique_ptr<PipeWireServer>, std::string> PipeWireServer::start() {
  std::unique_ptr<PipeWireServer> server(new PipeWireServer);
  if (auto launched = server->launch(); !launched) {
    return std::unexpected("starting pipewire: " + launched.error() + "\n" + server->log());
  }
  return server;
}

PipeWireServer::~PipeWireServer() { stop(); }

// Also runs after a failed launch, when some ids may still be -1. The bus goes last because all
// three programs were given its address.
void PipeWireServer::stop() {
  // Its clients first, the daemon last; the last call removes the directory.
  fs::path none;
  process::end_daemon(pulse_, none, 5000);
  process::end_daemon(session_, none, 5000);
  process::end_daemon(daemon_, dir_, 5000);
  bus_.reset();
}

// Needs dir_ and bus_ to be set, since the log path and the environment are built from them;
// launch() sees to both before its first call.
std::expected<pid_t, std::string> PipeWireServer::spawn(const std::string& program) const {
  const int log_fd =
      ::open((dir_ / (program + ".log")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) return std::unexpected(program + " log: " + std::strerror(errno));
  process::Spawn spec;
  spec.argv = {program};
  const fs::path runtime = dir_ / "runtime";
  // XDG_RUNTIME_DIR and PULSE_RUNTIME_PATH decide where the sockets appear, so they must agree
  // with the paths launch() waits for. Both bus variables name the private bus, which keeps the
  // programs off the user's session bus and the system's.
  spec.env = std::vector<std::string>{"HOME=" + (dir_ / "home").string(),
                                      "XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string(),
                                      "XDG_STATE_HOME=" + (dir_ / "home" / "state").string(),
                                      "XDG_DATA_HOME=" + (dir_ / "home" / "data").string(),
                                      "XDG_RUNTIME_DIR=" + runtime.string(),
                                      "PIPEWIRE_RUNTIME_DIR=" + runtime.string(),
                                      "PULSE_RUNTIME_PATH=" + (runtime / "pulse").string(),
                                      "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(),
                                      "DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address(),
                                      "DISPLAY=",
                                      "PATH=/usr/local/bin:/usr/bin:/bin",
                                      "LANG=C"};
  // Both outputs share one descriptor, so messages land in the log in the order they were written.
  spec.out = log_fd;
  spec.err = log_fd;
  // The result is kept in a variable so that this process's copy of the log descriptor is closed
  // whether or not the spawn succeeded.
  auto pid = process::spawn(spec);
  ::close(log_fd);
  return pid;
}

std::expected<void, std::string> PipeWireServer::launch() {
  auto scratch = process::make_scratch_dir("korvale-pipewire");
  if (!scratch) return std::unexpected(scratch.error());
  dir_ = std::move(*scratch);
  std::error_code error;
  fs::create_directories(dir_ / "runtime" / "pulse", error);
  if (error) return std::unexpected("runtime directory: " + error.message());
  fs::permissions(dir_ / "runtime", fs::perms::owner_all, error);
  // The session manager links the streams and nothing else: no sound card, camera or Bluetooth
  // device of the machine is touched.
  const fs::path wireplumber = dir_ / "home" / ".config" / "wireplumber";
  if (!write_text(wireplumber / "main.lua.d" / "99-korvale-headless.lua",
                  "alsa_monitor.enabled = false\n"
                  "v4l2_monitor.enabled = false\n"
                  "libcamera_monitor.enabled = false\n") ||
      !write_text(wireplumber / "bluetooth.lua.d" / "99-korvale-headless.lua",
                  "bluez_monitor.enabled = false\n")) {
    return std::unexpected(std::string("cannot write the session manager's configuration"));
  }

  // The session manager will not run without a session bus; the system's is not ours to use.
  auto bus = DbusBus::start();
  if (!bus) return std::unexpected("session bus: " + bus.error());
  bus_ = std::move(*bus);
  auto daemon = spawn("pipewire");
  if (!daemon) return std::unexpected(daemon.error());
  // Stored before the wait, so that a timeout below still leaves stop() an id to end.
  daemon_ = *daemon;
  if (auto ready = process::wait_for_socket(daemon_, dir_ / "runtime" / "pipewire-0", kReadyTimeout,
                                            "pipewire's socket did not appear");
      !ready) {
    return std::unexpected(ready.error());
  }
  // Started only once the daemon's socket exists, because it connects to the daemon as a client.
  // Its own readiness is checked at the end, through the PulseAudio server's client list.
  auto session = spawn("wireplumber");
  if (!session) return std::unexpected(session.error());
  session_ = *session;
  auto pulse = spawn("pipewire-pulse");
  if (!pulse) return std::unexpected(pulse.error());
  pulse_ = *pulse;
  const fs::path socket = dir_ / "runtime" / "pulse" / "native";
  // Has to be set before the loop below, as pactl() passes it on. With dir_ at /tmp/x it becomes
  // "unix:/tmp/x/runtime/pulse/native".
  server_ = "unix:" + socket.string();
  if (auto ready = process::wait_for_socket(pulse_, socket, kReadyTimeout,
                                            "pipewire-pulse's socket did not appear");
      !ready) {
    return std::unexpected(ready.error());
  }
  // Streams are linked only once the session manager has joined.
  const auto until = std::chrono::steady_clock::now() + kReadyTimeout;
  // A failed pactl call counts as "not yet" and is tried again. The clock is read after the
  // attempt, so at least one is made.
  for (;;) {
    auto clients = pactl({"list", "clients"});
    if (clients && clients->find("WirePlumber") != std::string::npos) return {};
    if (std::chrono::steady_clock::now() > until) {
      return std::unexpected(std::string("the session manager did not join in time"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string PipeWireServer::log() const {
  std::string text;
  for (const char* program : kPrograms) {
    text +=
        std::string("--- ") + program + "\n" + read_text(dir_ / (std::string(program) + ".log"));
  }
  return text;
}

std::expected<std::string, std::string> PipeWireServer::pactl(
    const std::vector<std::string>& args) const {
  return run_pactl(dir_, server_, args);
}

// The number returned is the index of the loaded module, which pactl prints, not that of the sink.
std::expected<unsigned, std::string> PipeWireServer::add_null_sink(const std::string& name,
                                                                   const std::string& description,
                                                                   unsigned rate,
                                                                   unsigned channels) const {
  auto out =
      pactl({"load-module", "module-null-sink", null_sink_args(name, description, rate, channels)});
  if (!out) return std::unexpected(out.error());
  try {
    // stoul stops at the first character that is no digit, so "27\n" gives 27. Output without a
    // leading number, or with one too large, throws and becomes the error below.
    return static_cast<unsigned>(std::stoul(*out));
  } catch (const std::exception&) {
    return std::unexpected("load-module module-null-sink printed no index: " + *out);
  }
}

}  // namespace korvale::testkit
