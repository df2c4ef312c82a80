// restart_probe PACKAGE [--via-proc]: a program that updates itself as the shell does. It
// installs the bytes of PACKAGE over its own file and starts again through the program's path
// asked for after the install (or /proc/self/exe with --via-proc); a started copy prints its
// build's name and "restarted", a refused start ends it with 1.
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
  // Asked again now that the file is replaced: still the path the program was started from.
  const auto again = running_executable();
  if (!again) return 3;
  restart_as(via_proc ? std::filesystem::path("/proc/self/exe") : *again, {argv[0], "--restarted"});
}
