// restart_probe PACKAGE [--via-proc]: a program that updates itself as the shell does. It
// installs the bytes of PACKAGE over its own file and starts again through the path it found at
// start (or /proc/self/exe with --via-proc); a started copy prints its build's name and
// "restarted".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/updater/install.hpp"

int main(int argc, char** argv) {
  using namespace korvale::app::updater;
  if (argc > 1 && std::strcmp(argv[1], "--restarted") == 0) {
    std::printf("%s restarted\n", KORVALE_PROBE_NAME);
    return 0;
  }
  if (argc < 2) return 2;
  const auto exe = running_executable();
  if (!exe) return 3;
  UpdateRecord record;
  record.version = *parse_semver("0.5.0");
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  ExecutableInstaller installer("unknown", *exe);
  if (auto ok = installer.install(record, bytes.str()); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().c_str());
    return 4;
  }
  const bool via_proc = argc > 2 && std::strcmp(argv[2], "--via-proc") == 0;
  std::fflush(stdout);
  char restarted[] = "--restarted";
  char* args[] = {argv[0], restarted, nullptr};
  ::execv(via_proc ? "/proc/self/exe" : exe->c_str(), args);
  return 5;
}
