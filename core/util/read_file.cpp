#include "core/util/read_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "core/util/unique_fd.hpp"

namespace korvale::util {
namespace {

using Kind = ReadError::Kind;

std::unexpected<ReadError> fail(Kind kind, std::string message) {
  return std::unexpected(ReadError{kind, std::move(message)});
}

std::unexpected<ReadError> system_failure(int err, Symlinks symlinks) {
  if (err == ENOENT) return fail(Kind::missing, std::generic_category().message(err));
  // O_NOFOLLOW reports a symbolic link at the name as ELOOP, whose text would mislead.
  if (err == ELOOP && symlinks == Symlinks::refuse) {
    return fail(Kind::unreadable, "refused: a symbolic link");
  }
  return fail(Kind::unreadable, std::generic_category().message(err));
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

std::unexpected<ReadError> too_large(std::size_t max_bytes) {
  return fail(Kind::too_large, "file larger than " + size_text(max_bytes));
}

// Opens without blocking (a FIFO with no writer, a device) and keeps only regular files.
// O_NOCTTY: a terminal at the path must not become ours before it is refused.
std::expected<UniqueFd, ReadError> open_regular(const std::filesystem::path& path,
                                                const ReadLimits& limits, std::size_t& size) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (limits.symlinks == Symlinks::refuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return system_failure(errno, limits.symlinks);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_failure(errno, limits.symlinks);
  if (!S_ISREG(st.st_mode)) return fail(Kind::unreadable, "not a regular file");
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

// Up to `limit` bytes; a file that grows while it is read is still cut at the limit.
std::expected<std::string, ReadError> read_up_to(const UniqueFd& fd, std::size_t limit,
                                                 std::size_t expected_size) {
  std::string bytes;
  bytes.reserve(std::min(expected_size, limit));
  std::array<char, 16384> buffer;
  while (bytes.size() < limit) {
    const std::size_t want = std::min(buffer.size(), limit - bytes.size());
    const ssize_t n = ::read(fd.get(), buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno, Symlinks::follow);
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                const ReadLimits& limits) {
  std::size_t size = 0;
  auto fd = open_regular(path, limits, size);
  if (!fd) return std::unexpected(fd.error());
  // Refused before any byte is read: a huge file costs neither time nor memory.
  if (size > limits.max_bytes) return too_large(limits.max_bytes);
  auto bytes = read_up_to(*fd, limits.max_bytes + 1, size);
  if (bytes && bytes->size() > limits.max_bytes) return too_large(limits.max_bytes);
  return bytes;
}

std::expected<FileStart, ReadError> read_file_start(const std::filesystem::path& path,
                                                    const ReadLimits& limits) {
  std::size_t size = 0;
  auto fd = open_regular(path, limits, size);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = read_up_to(*fd, limits.max_bytes + 1, size);
  if (!bytes) return std::unexpected(bytes.error());
  FileStart start{std::move(*bytes), false};
  if (start.bytes.size() > limits.max_bytes) {
    start.cut = true;
    start.bytes.resize(limits.max_bytes);
  }
  return start;
}

}  // namespace korvale::util
