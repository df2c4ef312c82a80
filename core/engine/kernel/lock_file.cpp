/*
 * Keeps a data directory to one engine through an exclusive flock on its lock file, and lets
 * others ask whether an engine is there. Both paths open the file, hand the descriptor to a
 * LockFile and try the lock without waiting; only acquire_lock creates anything.
 */
#include "core/engine/kernel/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/persist/dirs.hpp"

namespace korvale::engine {
namespace {

using Code = api::CoreError::Code;

// A signal can interrupt the open, which is then repeated. O_CLOEXEC keeps programs started later
// from inheriting the descriptor and with it the lock.
int open_lock_file(const std::filesystem::path& path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | flags, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool try_lock(int fd) {
  int rc = -1;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

std::expected<LockFile, api::CoreError> acquire_lock(const std::filesystem::path& data_dir) {
  if (auto made = persist::create_private_dirs(data_dir); !made) {
    return std::unexpected(api::CoreError(
        Code::Storage, fmt::format("{}: {}", data_dir.string(), made.error().message())));
  }
  const auto path = data_dir / kLockFileName;
  const int fd = open_lock_file(path, O_CREAT);
  if (fd < 0) {
    // errno is read first, before another call can change it.
    const auto error = std::error_code(errno, std::system_category());
    return std::unexpected(
        api::CoreError(Code::Storage, fmt::format("{}: {}", path.string(), error.message())));
  }
  // Owns the descriptor from here on, so the refusal below closes it too.
  LockFile file(fd);
  if (!try_lock(fd)) {
    return std::unexpected(api::CoreError(
        Code::Storage,
        fmt::format("another Korvale Dudezodazoz instance is using {}", data_dir.string())));
  }
  return file;
}

bool instance_running(const std::filesystem::path& data_dir) {
  const int fd = open_lock_file(data_dir / kLockFileName, 0);
  // Without a lock file to open, no engine is reported.
  if (fd < 0) return false;
  const LockFile file(fd);
  if (!try_lock(fd)) return true;
  ::flock(fd, LOCK_UN);
  return false;
}

}  // namespace korvale::engine
