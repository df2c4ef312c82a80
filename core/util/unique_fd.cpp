#include "core/util/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace korvale::util {

void UniqueFd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  if (old >= 0 && old != fd) ::close(old);
}

std::expected<void, std::error_code> UniqueFd::close() noexcept {
  const int old = release();
  if (old < 0) return {};
  // Linux frees the descriptor even when close fails, so it is never closed twice.
  if (::close(old) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

}  // namespace korvale::util
