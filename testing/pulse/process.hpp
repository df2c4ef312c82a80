#pragma once
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::testkit::process {

// How to start a child: its program and arguments, its whole environment (none: ours), its
// standard streams (-1: /dev/null) and, when root, the user it runs as.
struct Spawn {
  std::vector<std::string> argv;
  std::optional<std::vector<std::string>> env;
  int in = -1;
  int out = -1;
  int err = -1;
  std::optional<std::pair<uid_t, gid_t>> user;
};

// Starts the child; it is killed when the thread that started it ends.
std::expected<pid_t, std::string> spawn(const Spawn& spec);

// The program's path from PATH, or none.
std::optional<std::string> find_program(const std::string& name);

// Waits for the exit at most timeout_ms; the exit code, or none after a time-out.
std::optional<int> wait_exit(pid_t pid, int timeout_ms);

// Ends the child: SIGTERM, then SIGKILL after grace_ms; always reaps it.
void terminate(pid_t pid, int grace_ms);
// Kills the child with SIGKILL and reaps it.
void terminate_now(pid_t pid);

// The daemons the tests start keep their files in a scratch directory of their own.
// A new one under the system's temporary directory, named "<prefix>-XXXXXX".
std::expected<std::filesystem::path, std::string> make_scratch_dir(std::string_view prefix);
// Ends the daemon (terminate with grace_ms) when one runs and removes its scratch directory;
// both are cleared, so a second call does nothing.
void end_daemon(pid_t& pid, std::filesystem::path& dir, int grace_ms);
// Whether the Unix socket at `path` takes a connection.
bool socket_accepts(const std::filesystem::path& path);
// Waits until the daemon's socket takes connections. Fails with its exit status when it ends
// first (pid is then cleared), or with `late` after `limit`.
std::expected<void, std::string> wait_for_socket(pid_t& pid, const std::filesystem::path& socket,
                                                 std::chrono::milliseconds limit,
                                                 std::string_view late);

}  // namespace korvale::testkit::process
