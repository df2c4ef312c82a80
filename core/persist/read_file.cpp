/*
 * Opens a path, reads it to the end in chunks of up to 16 KiB and returns the bytes, or an error
 * that tells an absent file from one that failed for another reason.
 */
#include "core/persist/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace korvale::persist {
namespace {

std::unexpected<FileReadError> failure(int err) {
  const auto kind = err == ENOENT ? ReadFailure::missing : ReadFailure::unreadable;
  return std::unexpected(FileReadError{kind, std::generic_category().message(err)});
}

}  // namespace

std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO planted at the path from hanging the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failure(errno);
  std::string content;
  std::array<char, 16384> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal cut the call short before data arrived, so the read is repeated.
      if (errno == EINTR) continue;
      // close may change errno, so the read's error is saved first.
      const int err = errno;
      ::close(fd);
      return failure(err);
    }
    if (n == 0) break;
    content.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace korvale::persist
