/*
 * Starts a private PulseAudio daemon and drives it through other programs: pactl for commands,
 * pacat for playback. PulseServer::start runs launch, which makes the scratch directory and spawns
 * the daemon, and then wait_ready, which polls its socket; the other calls need both to have
 * succeeded. The socket, the log, the fifos and the files of the helper programs lie in dir_, so
 * removing that directory in stop clears them together. A pid_ of -1 means that there is no
 * process left to signal, both in PulseServer and in ChildProcess.
 */
#include "testing/pulse/pulse_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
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

// The first limit is for the daemon's start; the second holds for one pactl run and for one wait
// for room in a fifo.
constexpr int kReadyTimeoutMs = 15000;
constexpr int kCommandTimeoutMs = 15000;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The pulse user's ids when we are root (the daemon refuses to run as root); none otherwise.
std::expected<std::optional<std::pair<uid_t, gid_t>>, std::string> daemon_user() {
  if (::geteuid() != 0) return std::nullopt;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A missing user is no error for getpwnam_r: it returns 0 and leaves found null, so both are
  // tested.
  if (::getpwnam_r("pulse", &pw, buffer, sizeof buffer, &found) != 0 || !found) {
    return std::unexpected(std::string("no \"pulse\" user to run the daemon as"));
  }
  return std::pair{pw.pw_uid, pw.pw_gid};
}

// Whether a pactl or pacat child could make the file: the daemon's user must own its dirs.
std::expected<void, std::string> make_dir(const fs::path& path, mode_t mode,
                                          const std::optional<std::pair<uid_t, gid_t>>& owner) {
  // An existing directory is fine: launch passes dir_, which make_scratch_dir has already made.
  if (::mkdir(path.c_str(), mode) < 0 && errno != EEXIST)
    return std::unexpected(errno_text(path.string()));
  // mkdir's mode is cut by the umask and does not touch an existing directory; chmod sets it
  // exactly, as for dir_, which mkdtemp made 0700 and launch wants 0755.
  if (::chmod(path.c_str(), mode) < 0) return std::unexpected(errno_text("chmod"));
  if (owner && ::chown(path.c_str(), owner->first, owner->second) < 0) {
    return std::unexpected(errno_text("chown"));
  }
  return {};
}

// Begins with a space, as properties does, so that it can be appended straight to the arguments
// before it.
std::string sample_args(unsigned rate, unsigned channels) {
  return fmt::format(" format=s16le rate={} channels={}", rate, channels);
}

// The module argument giving a device its description; quoted twice, since a description may
// hold spaces (once for the module arguments, once for the property list).
std::string properties(std::string_view kind, const std::string& description) {
  return fmt::format(" {}_properties='device.description=\"{}\"'", kind, description);
}

}  // namespace

// The child writes to files and not to pipes, so it cannot block on a full pipe while this
// function waits for its exit without reading.
std::expected<std::string, std::string> run_pactl(const fs::path& dir, const std::string& server,
                                                  const std::vector<std::string>& args) {
  // Shared by all servers and threads of the process, so that calls at the same time in one
  // directory get different file names.
  static std::atomic<unsigned> files{0};
  const unsigned n = files++;
  const fs::path out_path = dir / ("pactl-" + std::to_string(n) + ".out");
  const fs::path err_path = dir / ("pactl-" + std::to_string(n) + ".err");
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  process::Spawn spec;
  spec.argv = {"pactl", "-s", server};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.out = out;
  spec.err = err;
  auto pid = process::spawn(spec);
  ::close(out);
  ::close(err);
  if (!pid) return std::unexpected(pid.error());
  auto code = process::wait_exit(*pid, kCommandTimeoutMs);
  // With no grace time this polls once after SIGTERM and then kills. The child is reaped either
  // way, so it writes no more when the files are read below.
  if (!code) process::terminate(*pid, 0);
  std::string output = read_text(out_path);
  std::string messages = read_text(err_path);
  std::error_code ignored;
  fs::remove(out_path, ignored);
  fs::remove(err_path, ignored);
  // An empty optional also differs from 0, so a time-out takes this branch like a non-zero status
  // does.
  if (code != 0) {
    return std::unexpected("pactl " + (args.empty() ? std::string() : args[0]) + " failed (" +
                           (code ? std::to_string(*code) : std::string("timed out")) +
                           "): " + messages);
  }
  return output;
}

// For "out", "Two Words", 48000 and 2 this gives: sink_name=out format=s16le rate=48000 channels=2
// sink_properties='device.description="Two Words"'. No shell is involved, so the quotes reach
// PulseAudio as they are.
std::string null_sink_args(const std::string& name, const std::string& description, unsigned rate,
                           unsigned channels) {
  return "sink_name=" + name + sample_args(rate, channels) + properties("sink", description);
}

// A moved-from object holds -1 and ends nothing, so just one object owns the child.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) process::terminate(pid_, 0);
}

// May be called once for a result: the child is reaped on every path, pid_ is cleared, and a
// further call returns -1. A child ended by a signal gives 128 plus the signal's number.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  auto code = process::wait_exit(pid_, static_cast<int>(timeout.count()));
  if (!code) {
    process::terminate(pid_, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  return *code;
}

std::expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start(Options options) {
  // The constructor is private, which rules out make_unique. From here on the pointer owns the
  // server, so each failed return below also runs stop.
  std::unique_ptr<PulseServer> server(new PulseServer);
  if (auto launched = server->launch(options); !launched) {
    return std::unexpected("starting pulseaudio: " + launched.error());
  }
  if (auto ready = server->wait_ready(); !ready) {
    // The log is copied into the message now, because its file goes when server is destroyed on
    // return.
    return std::unexpected("starting pulseaudio: " + ready.error() + "\n" + server->log());
  }
  return server;
}

PulseServer::~PulseServer() { stop(); }

void PulseServer::stop() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);  // a frozen daemon would not see the SIGTERM
  // After a crash() or a failed launch pid_ is -1, and this just removes the directory.
  process::end_daemon(pid_, dir_, 5000);
}

std::expected<void, std::string> PulseServer::launch(const Options& options) {
  auto user = daemon_user();
  if (!user) return std::unexpected(user.error());

  auto scratch = process::make_scratch_dir("korvale-pulse");
  if (!scratch) return std::unexpected(scratch.error());
  // Stored before anything else can fail, so that the destructor removes the directory after an
  // error further down.
  dir_ = std::move(*scratch);
  // dir_ comes first as the parent of the others. Its 0755 lets clients of other users reach the
  // socket, while home and runtime stay closed to them.
  for (auto [path, mode] :
       {std::pair{dir_, 0755}, {dir_ / "home", 0700}, {dir_ / "runtime", 0700}}) {
    if (auto made = make_dir(path, static_cast<mode_t>(mode), *user); !made) {
      return std::unexpected(made.error());
    }
  }
  // wait_ready builds the same path again, so the name must change in both places.
  const fs::path socket = dir_ / "native";
  server_ = "unix:" + socket.string();

  // Opened by this process and inherited by the daemon, which can therefore write to it even as
  // another user.
  const int log_fd =
      ::open((dir_ / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) return std::unexpected(errno_text("daemon log"));

  std::string protocol = "module-native-protocol-unix socket=" + socket.string();
  if (options.anonymous) protocol += " auth-anonymous=1";
  process::Spawn spec;
  // With -n the default startup script is not loaded, so the module given with -L is the only one
  // asked for. --daemonize=no keeps the daemon in the spawned process, so pid_ is the one to
  // signal and reap, and the idle time of -1 keeps it running without clients.
  spec.argv = {"pulseaudio",
               "-n",
               "--daemonize=no",
               "--exit-idle-time=-1",
               "--use-pid-file=no",
               "--realtime=no",
               "--high-priority=no",
               "--no-cpu-limit=yes",
               "--log-target=stderr",
               "--log-level=info",
               "-L",
               protocol};
  // This replaces the whole environment, so the daemon finds its configuration, state and runtime
  // files under dir_ and not in the home of whoever runs the tests. The PATH here is for the
  // daemon itself; spawn looks up pulseaudio in ours.
  spec.env = std::vector<std::string>{"HOME=" + (dir_ / "home").string(),
                                      "XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string(),
                                      "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                                      "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
                                      "PULSE_STATE_PATH=" + (dir_ / "home" / "state").string(),
                                      "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                      "PATH=/usr/local/bin:/usr/bin:/bin",
                                      "LANG=C"};
  spec.out = log_fd;
  spec.err = log_fd;
  spec.user = *user;
  auto pid = process::spawn(spec);
  ::close(log_fd);
  if (!pid) return std::unexpected(pid.error());
  pid_ = *pid;
  return {};
}

std::expected<void, std::string> PulseServer::wait_ready() {
  const fs::path socket = dir_ / "native";
  // pid_ goes in by reference: if the daemon exits early it is already reaped, and the -1 left
  // there keeps stop from signalling a stale pid.
  return process::wait_for_socket(pid_, socket, std::chrono::milliseconds(kReadyTimeoutMs),
                                  "the daemon's socket did not appear in time");
}

std::string PulseServer::log() const { return read_text(dir_ / "daemon.log"); }

// pid_ stays set, as the stopped process still exists; stop wakes it before ending it.
std::expected<void, std::string> PulseServer::freeze() const {
  if (pid_ <= 0) return std::unexpected(std::string("the daemon is not running"));
  if (::kill(pid_, SIGSTOP) < 0) return std::unexpected(errno_text("SIGSTOP"));
  return {};
}

// dir_ stays, so log() still works until the server is destroyed. A second call does nothing.
void PulseServer::crash() {
  if (pid_ > 0) process::terminate_now(pid_);
  pid_ = -1;
}

std::expected<std::string, std::string> PulseServer::pactl(
    const std::vector<std::string>& args) const {
  return run_pactl(dir_, server_, args);
}

std::expected<unsigned, std::string> PulseServer::load_module(const std::string& name,
                                                              const std::string& args) const {
  auto out = pactl({"load-module", name, args});
  if (!out) return std::unexpected(out.error());
  try {
    // pactl prints the new module's index and a newline; stoul stops at the newline, so "23\n"
    // gives 23. Output without a leading number throws and ends up below.
    return static_cast<unsigned>(std::stoul(*out));
  } catch (const std::exception&) {
    return std::unexpected("load-module " + name + " printed no index: " + *out);
  }
}

std::expected<void, std::string> PulseServer::unload_module(unsigned module) const {
  auto out = pactl({"unload-module", std::to_string(module)});
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<unsigned, std::string> PulseServer::add_null_sink(const std::string& name,
                                                                const std::string& description,
                                                                unsigned rate,
                                                                unsigned channels) const {
  return load_module("module-null-sink", null_sink_args(name, description, rate, channels));
}

std::expected<PulseServer::PipeSource, std::string> PulseServer::add_pipe_source(
    const std::string& name, const std::string& description, unsigned rate,
    unsigned channels) const {
  // Nothing here makes the fifo: the module does, as the daemon's user, which is why launch gives
  // dir_ to that user. The name becomes a file name, so it must be unique within the server.
  const fs::path fifo = dir_ / (name + ".fifo");
  auto module = load_module("module-pipe-source", "source_name=" + name + " file=" + fifo.string() +
                                                      sample_args(rate, channels) +
                                                      properties("source", description));
  if (!module) return std::unexpected(module.error());
  return PipeSource{*module, fifo};
}

std::expected<void, std::string> PulseServer::set_default_sink(const std::string& name) const {
  auto out = pactl({"set-default-sink", name});
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<void, std::string> PulseServer::set_default_source(const std::string& name) const {
  auto out = pactl({"set-default-source", name});
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<ChildProcess, std::string> PulseServer::play(const std::string& sink,
                                                           std::span<const std::int16_t> samples,
                                                           unsigned rate, unsigned channels) const {
  // The counter gives each playback its own file, so players running side by side do not overwrite
  // each other's samples. The files stay until dir_ is removed.
  const fs::path file = dir_ / ("play-" + std::to_string(files_++) + ".raw");
  {
    // The inner scope closes the stream, which flushes it before the file is opened for reading.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size_bytes()));
    if (!out) return std::unexpected("cannot write " + file.string());
  }
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno_text("open " + file.string()));
  process::Spawn spec;
  spec.argv = {"pacat",
               "-s",
               server_,
               "--playback",
               "--device=" + sink,
               "--raw",
               "--format=s16le",
               "--rate=" + std::to_string(rate),
               "--channels=" + std::to_string(channels),
               "--latency-msec=20",
               "--client-name=korvale-test-player"};
  // No file is named in the arguments, so pacat plays its standard input until the end of the
  // file.
  spec.in = in;
  auto pid = process::spawn(spec);
  ::close(in);
  if (!pid) return std::unexpected(pid.error());
  // The caller now owns the player: dropping the result kills pacat, so wait on it to hear the
  // sound to its end.
  return ChildProcess(*pid);
}

std::expected<void, std::string> feed_fifo(const fs::path& fifo,
                                           std::span<const std::int16_t> samples) {
  // The pipe source holds its fifo open, so opening it for writing never waits.
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // Without a reader a non-blocking open for writing fails at once, so a fifo that no source holds
  // open is reported here.
  if (fd < 0) return std::unexpected(errno_text("open " + fifo.string()));
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size_bytes();
  while (left > 0) {
    // A non-blocking write may take just part of the samples; the pointer and the count then move
    // on by what it took.
    const ssize_t n = ::write(fd, bytes, left);
    if (n > 0) {
      bytes += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      // The fifo is full until the daemon reads from it. The limit starts anew with each wait, so
      // a long feed may take longer in all.
      if (::poll(&p, 1, kCommandTimeoutMs) <= 0) break;
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  if (left > 0) return std::unexpected(errno_text("write " + fifo.string()));
  return {};
}

}  // namespace korvale::testkit
