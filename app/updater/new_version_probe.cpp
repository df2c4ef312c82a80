// korvale_new_version_probe: the "new version" that the self-update test publishes. Started in
// place of the program (with its arguments and environment), it takes "core.lock" in the
// program's data folder as the engine does, writes "new-version-probe" beside it (its pid, once
// the lock is held) and keeps the lock until it is ended, ten minutes at most.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string data_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::string(config) + "/com.korvale.broadcaster";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/com.korvale.broadcaster";
}

}  // namespace

int main() {
  ::alarm(600);
  const std::string dir = data_dir();
  ::mkdir(dir.c_str(), 0700);
  const std::string lock_path = dir + "/core.lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "new version probe: cannot lock %s\n", lock_path.c_str());
    return 3;
  }
  // Whole or absent for a reader: written aside, then renamed.
  const std::string note_path = dir + "/new-version-probe";
  if (FILE* note = std::fopen((note_path + ".part").c_str(), "w")) {
    std::fprintf(note, "%d\n", static_cast<int>(::getpid()));
    std::fclose(note);
    std::rename((note_path + ".part").c_str(), note_path.c_str());
  }
  std::printf("korvale 0.5.0 (new version probe) holds %s\n", lock_path.c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
