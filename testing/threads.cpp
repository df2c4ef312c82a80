/*
 * Counts this process's threads by name and sums their voluntary waits, both by walking
 * /proc/self/task.
 */
#include "testing/threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvale::testkit {

int threads_named(std::string_view os_name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == os_name) ++count;
  }
  return count;
}

std::int64_t waits_of(std::string_view os_name) {
  std::int64_t waits = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread that ended since the listing has no readable comm and is skipped.
    if (!std::getline(comm, line) || line != os_name) continue;
    std::ifstream status(task.path() / "status");
    constexpr std::string_view kKey = "voluntary_ctxt_switches:";
    while (std::getline(status, line)) {
      // Matching at the start of the line keeps "nonvoluntary_ctxt_switches:" out of the sum.
      if (line.starts_with(kKey)) waits += std::stoll(line.substr(kKey.size()));
    }
  }
  return waits;
}

std::int64_t waits_since(std::string_view os_name, std::int64_t before) {
  // The difference can be negative when a counted thread has ended: 50 before and 20 now gives 0.
  return std::max<std::int64_t>(0, waits_of(os_name) - before);
}

std::string current_thread_name() {
  char name[32] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

}  // namespace korvale::testkit
