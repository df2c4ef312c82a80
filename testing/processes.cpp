#include "testing/processes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "testing/eventually.hpp"

namespace korvale::testkit {
namespace {

namespace fs = std::filesystem;

// A file of /proc. Its process may end while it is read, and the read then fails (ESRCH, which
// an ifstream throws as an exception): that reads as empty, as for a process already gone.
std::string read_proc(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) out.clear();
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

// The parent from /proc/PID/stat (after the name, which may hold spaces and parentheses).
pid_t parent_of(pid_t pid) {
  const std::string stat = read_proc(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Absent, or a zombie waiting for its parent.
bool ended(pid_t pid) {
  const std::string stat = read_proc(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 1, 2) == " Z";
}

}  // namespace

std::vector<pid_t> descendants_named(pid_t root, std::string_view name) {
  std::map<pid_t, pid_t> parents;
  for (const pid_t pid : all_pids()) parents[pid] = parent_of(pid);
  std::vector<pid_t> found;
  for (const auto& [pid, parent] : parents) {
    bool below = false;
    for (pid_t up = parent; up > 1 && !below; up = parents.contains(up) ? parents[up] : 0) {
      below = up == root;
    }
    if (!below) continue;
    std::string comm = read_proc(fs::path("/proc") / std::to_string(pid) / "comm");
    if (comm.starts_with(name)) found.push_back(pid);
  }
  return found;
}

bool signal_until_gone(pid_t pid, int sig, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        if (ended(pid)) return true;
        ::kill(pid, sig);
        return false;
      },
      limit, std::chrono::milliseconds(100));
}

}  // namespace korvale::testkit
