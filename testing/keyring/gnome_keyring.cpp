/*
 * Runs a private gnome-keyring-daemon and talks to it over D-Bus. start() spawns it in a scratch
 * directory with its password on a pipe, then polls until the daemon owns its bus name and a
 * default collection exists. An error on the way destroys the half-started object, so stop() runs
 * for those paths as well. wait_ready() and lock() open a bus connection of their own for the
 * calls they make.
 */
#include "testing/keyring/gnome_keyring.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/pulse/process.hpp"

namespace korvale::testkit {

namespace fs = std::filesystem;

namespace {

// Spent separately on the bus name and on the collection, so a start may wait about 40 seconds
// before it fails.
constexpr auto kReadyTimeout = std::chrono::seconds(20);
constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceIface = "org.freedesktop.Secret.Service";
constexpr const char* kLoginPath = "/org/freedesktop/secrets/collection/login";

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The object the alias "default" names, "/" while there is none.
std::expected<std::string, std::string> default_collection(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, kSecrets, kServicePath, kServiceIface, "ReadAlias", &error,
                             &reply, "s", "default");
  std::expected<std::string, std::string> out = std::unexpected(bus_error_text(error, r));
  const char* path = nullptr;
  // The path points into the reply, so it is copied into a string before the reply is released.
  if (r >= 0 && (r = sd_bus_message_read(reply, "o", &path)) >= 0) out = std::string(path);
  if (r < 0 && out) out = std::unexpected(bus_error_text(error, r));
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return out;
}

}  // namespace

std::expected<std::unique_ptr<GnomeKeyring>, std::string> GnomeKeyring::start(const DbusBus& bus) {
  // The constructor is private, out of make_unique's reach. Owning the object before launch()
  // makes the early returns below run its destructor.
  std::unique_ptr<GnomeKeyring> keyring(new GnomeKeyring(bus));
  if (auto launched = keyring->launch(); !launched) {
    return std::unexpected("starting gnome-keyring-daemon: " + launched.error());
  }
  if (auto ready = keyring->wait_ready(); !ready) {
    return std::unexpected("starting gnome-keyring-daemon: " + ready.error() + "\n" +
                           keyring->log());
  }
  return keyring;
}

GnomeKeyring::~GnomeKeyring() { stop(); }

void GnomeKeyring::stop() {
  secret_service_disconnect();
  process::end_daemon(pid_, dir_, 5000);
}

std::expected<void, std::string> GnomeKeyring::launch() {
  auto scratch = process::make_scratch_dir("korvale-keyring");
  if (!scratch) return std::unexpected(scratch.error());
  dir_ = std::move(*scratch);
  const fs::path home = dir_ / "home";
  const fs::path runtime = dir_ / "runtime";
  for (const auto& d : {home, runtime}) {
    // Mode 0700 keeps the directories to their owner, which the XDG specification asks of the
    // runtime directory.
    if (::mkdir(d.c_str(), 0700) != 0) return std::unexpected(errno_text(d.string()));
  }
  int in[2];
  // Close-on-exec matters for the write end: a copy left open in the daemon would keep it from
  // seeing the end of its input.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
  const int log_fd =
      ::open((dir_ / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log_fd < 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(errno_text("daemon log"));
  }
  process::Spawn spec;
  spec.argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
  spec.env = std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                                      "HOME=" + home.string(),
                                      "XDG_RUNTIME_DIR=" + runtime.string(),
                                      "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                      "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                      "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                      "PATH=/usr/local/bin:/usr/bin:/bin",
                                      "LANG=C"};
  spec.in = in[0];
  // Both streams share one open file and so one offset; neither overwrites what the other wrote.
  spec.out = log_fd;
  spec.err = log_fd;
  auto pid = process::spawn(spec);
  ::close(in[0]);
  ::close(log_fd);
  if (!pid) {
    ::close(in[1]);
    return std::unexpected(pid.error());
  }
  // Recorded before the password is written, so that a failed write still leaves stop() the
  // process to end.
  pid_ = *pid;
  // The daemon reads the password up to the end of its input.
  const ssize_t n = ::write(in[1], kPassword.data(), kPassword.size());
  ::close(in[1]);
  if (n != static_cast<ssize_t>(kPassword.size())) {
    return std::unexpected(errno_text("writing the password"));
  }
  return {};
}

std::expected<void, std::string> GnomeKeyring::wait_ready() const {
  if (!bus_.wait_for_name(kSecrets, kReadyTimeout)) {
    return std::unexpected(std::string("the daemon did not take its name on the bus"));
  }
  auto bus = connect_bus(bus_.address());
  if (!bus) return std::unexpected(bus.error());
  const auto until = std::chrono::steady_clock::now() + kReadyTimeout;
  for (;;) {
    auto collection = default_collection(bus->get());
    // The daemon can own its name before it has a keyring. An alias that still names "/" and a
    // failed call are both tried again until the deadline, and the last answer goes into the
    // error.
    if (collection && *collection != "/") return {};
    if (std::chrono::steady_clock::now() >= until) {
      return std::unexpected("no default collection: " +
                             (collection ? *collection : collection.error()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::expected<void, std::string> GnomeKeyring::lock() const {
  auto bus = connect_bus(bus_.address());
  if (!bus) return std::unexpected(bus.error());
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // sd-bus takes an array as its length followed by its elements, here one object path.
  const int r = sd_bus_call_method(bus->get(), kSecrets, kServicePath, kServiceIface, "Lock",
                                   &error, &reply, "ao", 1, kLoginPath);
  std::expected<void, std::string> out;
  if (r < 0) out = std::unexpected("locking the login keyring: " + bus_error_text(error, r));
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return out;
}

std::string GnomeKeyring::log() const {
  // Reads the file afresh on each call; a log that is absent or empty gives an empty string.
  std::ifstream in(dir_ / "daemon.log", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace korvale::testkit
