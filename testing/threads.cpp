#include "testing/threads.hpp"

#include <pthread.h>

#include <filesystem>
#include <fstream>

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

std::string current_thread_name() {
  char name[32] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

}  // namespace korvale::testkit
