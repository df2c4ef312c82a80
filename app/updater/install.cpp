/*
 * Puts an update package in place of the program's file and starts the program again. install
 * turns down whatever it can before it writes: an unknown path, an installation the user cannot
 * change, an empty package, a file that is not a program for this machine. Restarting is a
 * separate step, restart_as, which does not return.
 */
#include "app/updater/install.hpp"

#include <elf.h>
#include <fmt/format.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/log/log.hpp"
#include "core/persist/atomic_write.hpp"

namespace korvale::app::updater {
namespace {

// The user can replace the program only when its folder takes a new file and the program
// itself is theirs to change.
bool user_can_replace(const std::filesystem::path& executable) {
  const auto dir = executable.parent_path();
  // Replacing needs a new file in the folder, hence write and search rights there. A program in a
  // root-owned /usr/bin fails the first check for an ordinary user.
  return ::access(dir.c_str(), W_OK | X_OK) == 0 && ::access(executable.c_str(), W_OK) == 0;
}

// The machine this program was built for, as an ELF header names it.
constexpr std::uint16_t kMachine =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__i386__)
    EM_386;
#elif defined(__arm__)
    EM_ARM;
#elif defined(__riscv)
    EM_RISCV;
#elif defined(__powerpc64__)
    EM_PPC64;
#else
#error "the ELF machine of this processor is not known"
#endif
// The word size is checked beside the machine: 8-byte addresses give ELFCLASS64, 4-byte ones
// ELFCLASS32.
constexpr unsigned char kClass = sizeof(ElfW(Addr)) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// Verified bytes are still only installed when they are a program this computer can run.
std::expected<void, std::string> check_program(std::string_view package) {
  ElfW(Ehdr) header;
  // The size comes first, so the copy below never reads past the package. An Elf64 header takes 64
  // bytes.
  if (package.size() < sizeof header || !package.starts_with(ELFMAG)) {
    return std::unexpected("the update package is not a program (no ELF header)");
  }
  // Copied out because the package's bytes need not be aligned for the header type.
  std::memcpy(&header, package.data(), sizeof header);
  // Position-independent executables carry ET_DYN, so ET_EXEC alone would turn them away.
  const bool runnable = header.e_type == ET_EXEC || header.e_type == ET_DYN;
  if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData ||
      header.e_machine != kMachine || !runnable) {
    return std::unexpected("the update package is not a program for this computer");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> ExecutableInstaller::install(const UpdateRecord& record,
                                                              std::string_view package) {
  if (executable_.empty()) return std::unexpected("cannot find the running program");
  // The bundle type is asked first, so a "deb" installation is refused even for root, who could
  // write the file.
  if (bundle_type_ == "deb" || !user_can_replace(executable_)) {
    return std::unexpected(fmt::format(
        "this installation is managed by the system package manager; install version {} with it",
        record.version.text()));
  }
  if (package.empty()) return std::unexpected("the update package is empty");
  if (auto program = check_program(package); !program) return program;
  // Mode 0755 gives the new file its execute bits, without which restart_as could not start it.
  if (auto written = persist::atomic_write(executable_, package, true, 0755); !written) {
    return std::unexpected(
        fmt::format("cannot replace {}: {}", executable_.string(), written.error().message()));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> running_executable() {
  // Read once and kept. After the file has been replaced, Linux shows this link with " (deleted)"
  // at its end, so the first call has to come before an install.
  static const auto started = []() -> std::expected<std::filesystem::path, std::string> {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      return std::unexpected(fmt::format("cannot find the running program: {}", ec.message()));
    }
    return path;
  }();
  return started;
}

void restart_as(const std::filesystem::path& executable, std::vector<std::string> argv) {
  std::vector<char*> args;
  // The pointers lead into argv's own strings, so argv must stay unchanged until execv. The null
  // added after them marks the end of the list.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // A successful execv discards the process's memory, and with it any output still buffered.
  std::fflush(stdout);
  ::execv(executable.c_str(), args.data());
  // Reached only when execv failed, since on success it does not return.
  log::error("app", "restart failed: {}", std::strerror(errno));
  log::flush();
  std::fflush(stdout);
  // As after a quit: no static destructor runs under the threads still alive.
  ::_exit(1);
}

}  // namespace korvale::app::updater
