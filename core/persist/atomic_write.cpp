#include "core/persist/atomic_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "core/persist/dirs.hpp"
#include "core/util/text.hpp"

namespace korvale::persist {
namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename durable. Some file systems cannot sync a directory; that is no failure.
std::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL && err != ENOTSUP) {
    return std::unexpected(std::error_code(err, std::system_category()));
  }
  return {};
}

// Writes the temporary file completely; the caller removes it on failure.
std::expected<void, std::error_code> write_temp(const std::filesystem::path& tmp,
                                                std::string_view bytes, bool flush) {
  // A stale temporary (or a planted symlink) of the same name is removed, never followed.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  const int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  auto ok = write_all(fd, bytes);
  if (ok && flush && ::fsync(fd) != 0) ok = std::unexpected(last_error());
  if (::close(fd) != 0 && ok && errno != EINTR) ok = std::unexpected(last_error());
  return ok;
}

}  // namespace

std::string temp_name(const std::filesystem::path& target) {
  const auto name = target.filename();
  const std::string text = name.empty() ? std::string("state") : util::to_valid_utf8(name.native());
  return fmt::format(".{}.{}.tmp", text, ::getpid());
}

std::expected<void, std::error_code> atomic_write(const std::filesystem::path& target,
                                                  std::string_view bytes, bool flush) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (auto ok = create_private_dirs(dir); !ok) return ok;

  const auto tmp = dir / temp_name(target);
  if (auto ok = write_temp(tmp, bytes, flush); !ok) {
    ::unlink(tmp.c_str());
    return ok;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const auto err = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  if (flush) return sync_dir(dir);
  return {};
}

}  // namespace korvale::persist
