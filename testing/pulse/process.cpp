/*
 * Runs child processes for the tests and looks after daemons that live in a scratch directory.
 * spawn finds the program, forks and hands back a pid, which the caller then gives to wait_exit,
 * terminate or terminate_now so that the child is reaped. Once it is reaped the pid must not be
 * used again, since the system may give it to another process. For a daemon the order is
 * make_scratch_dir, spawn, wait_for_socket and at last end_daemon.
 */
#include "testing/pulse/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

extern char** environ;

namespace korvale::testkit::process {

namespace {

// The result points into texts, so the strings must outlive it and stay unchanged; execve needs
// the null at the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const auto candidate = std::filesystem::path(dir) / name;
    // An empty entry is skipped, not taken as the current directory: "/a::/b" tries /a and /b.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return std::nullopt;
}

// The search uses this process's PATH even when spec.env holds another. A child that fails before
// its program runs shows up later, as exit status 126 (setup) or 127 (execve), not as an error
// from here.
std::expected<pid_t, std::string> spawn(const Spawn& spec) {
  // Everything the child needs is made before fork: after it, only system calls.
  auto program = find_program(spec.argv.at(0));
  if (!program) return std::unexpected(spec.argv[0] + " is not installed");
  std::vector<std::string> argv = spec.argv;
  std::vector<std::string> env;
  if (spec.env) {
    env = *spec.env;
  } else {
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
  }
  std::vector<char*> argv_p = pointers(argv);
  std::vector<char*> env_p = pointers(env);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return std::unexpected(std::string("open /dev/null: ") + std::strerror(errno));
  const int in = spec.in >= 0 ? spec.in : null_fd;
  const int out = spec.out >= 0 ? spec.out : null_fd;
  const int err = spec.err >= 0 ? spec.err : null_fd;
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::close_range(3, ~0U, 0);
    if (spec.user) {
      const gid_t gid = spec.user->second;
      // The groups go first: after setuid to an ordinary user the process may no longer change
      // them.
      if (::setgroups(1, &gid) < 0 || ::setgid(gid) < 0 || ::setuid(spec.user->first) < 0) {
        ::_exit(126);
      }
    }
    // Set after the user change, which would clear it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers a parent that ends after prctl; if it ended earlier, the child
    // already has a new parent and must leave by itself.
    if (::getppid() != parent) ::_exit(126);
    ::execve(program->c_str(), argv_p.data(), env_p.data());
    ::_exit(127);
  }
  // close may change errno, so the value from fork is kept for the message.
  const int fork_errno = errno;
  ::close(null_fd);
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(fork_errno));
  return pid;
}

std::optional<int> wait_exit(pid_t pid, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal gives 128 plus the signal's number, so SIGKILL (9) gives 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return -1;
    // Tested after waitpid, so a timeout of 0 still polls once and returns without sleeping.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void terminate(pid_t pid, int grace_ms) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // A waitpid error arrives as -1, which counts as a value here, so SIGKILL follows only when the
  // grace time ran out.
  if (wait_exit(pid, grace_ms)) return;
  terminate_now(pid);
}

void terminate_now(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::expected<std::filesystem::path, std::string> make_scratch_dir(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in pattern itself, which then holds the real path.
  if (!::mkdtemp(pattern.data()))
    return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  return std::filesystem::path(pattern);
}

void end_daemon(pid_t& pid, std::filesystem::path& dir, int grace_ms) {
  // The daemon ends before its directory goes, so it cannot write new files there during the
  // removal.
  if (pid > 0) terminate(pid, grace_ms);
  pid = -1;
  if (!dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    dir.clear();
  }
}

bool socket_accepts(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // Connecting tells more than the file's existence: the path appears at bind, before the daemon
  // listens.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::expected<void, std::string> wait_for_socket(pid_t& pid, const std::filesystem::path& socket,
                                                 std::chrono::milliseconds limit,
                                                 std::string_view late) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Asked first in each round, so a daemon that dies while starting is reported at once and not
    // after the whole limit.
    if (auto code = wait_exit(pid, 0)) {
      pid = -1;
      return std::unexpected("the daemon exited with status " + std::to_string(*code));
    }
    if (socket_accepts(socket)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pid stays set here: the daemon still runs, and the caller has to end it.
  return std::unexpected(std::string(late));
}

}  // namespace korvale::testkit::process
