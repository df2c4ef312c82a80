#include "core/platform/home_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace korvale::platform {
namespace {

// The reentrant lookup: other threads may read the password database at the same time.
std::string password_entry_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return password_entry_home();
}

}  // namespace korvale::platform
