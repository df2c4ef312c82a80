#pragma once
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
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

}  // namespace korvale::testkit::process
