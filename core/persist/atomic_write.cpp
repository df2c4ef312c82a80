#include "core/persist/atomic_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>

#include "core/persist/dirs.hpp"
#include "core/util/text.hpp"
#include "core/util/unique_fd.hpp"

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
  const util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return std::unexpected(last_error());
  }
  return {};
}

// Writes the temporary file completely; the caller removes it on failure.
std::expected<void, std::error_code> write_temp(const std::filesystem::path& tmp,
                                                std::string_view bytes, bool flush, mode_t mode) {
  // A stale temporary (or a planted symlink) of the same name is removed, never followed.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  util::UniqueFd fd(
      ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(last_error());
  // Set on the descriptor, so the umask plays no part and the name is never looked up again.
  if (mode != 0600 && ::fchmod(fd.get(), mode) != 0) return std::unexpected(last_error());
  auto ok = write_all(fd.get(), bytes);
  if (ok && flush && ::fsync(fd.get()) != 0) ok = std::unexpected(last_error());
  // Linux closes the descriptor even when interrupted; EINTR loses no bytes.
  if (auto closed = fd.close(); !closed && ok && closed.error() != std::errc::interrupted) {
    ok = std::unexpected(closed.error());
  }
  return ok;
}

std::string temp_stem(const std::filesystem::path& target) {
  const auto name = target.filename();
  return name.empty() ? std::string("state") : util::to_valid_utf8(name.native());
}

// The writer's pid when `entry` is a temporary of ours for the target: ".<name>.<pid>.tmp".
std::optional<pid_t> temp_pid(std::string_view entry, std::string_view stem) {
  constexpr std::string_view kSuffix = ".tmp";
  if (entry.size() < stem.size() + 2 + kSuffix.size() || entry[0] != '.' ||
      entry.substr(1, stem.size()) != stem || entry[1 + stem.size()] != '.' ||
      !entry.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const auto digits =
      entry.substr(stem.size() + 2, entry.size() - stem.size() - 2 - kSuffix.size());
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Temporaries that a writer left when it was killed half-way are removed once their writer is
// gone. One whose pid is alive is kept unless it is older than any write takes: a crash before
// a reboot leaves pids that unrelated processes may hold now.
void remove_stale_temps(const std::filesystem::path& dir, const std::filesystem::path& target) {
  const std::string stem = temp_stem(target);
  const pid_t self = ::getpid();
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().native();
    const auto pid = temp_pid(name, stem);
    if (!pid || *pid == self) continue;  // our own name is replaced by the write itself
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const bool old = std::chrono::seconds(now - st.st_mtime) > kStaleTempAge;
    if (!old && process_exists(*pid)) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace

std::string temp_name(const std::filesystem::path& target) {
  return fmt::format(".{}.{}.tmp", temp_stem(target), ::getpid());
}

std::expected<void, std::error_code> atomic_write(const std::filesystem::path& target,
                                                  std::string_view bytes, bool flush) {
  return atomic_write(target, bytes, flush, 0600);
}

std::expected<void, std::error_code> atomic_write(const std::filesystem::path& target,
                                                  std::string_view bytes, bool flush,
                                                  unsigned mode) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (auto ok = create_private_dirs(dir); !ok) return ok;
  remove_stale_temps(dir, target);

  const auto tmp = dir / temp_name(target);
  if (auto ok = write_temp(tmp, bytes, flush, static_cast<mode_t>(mode)); !ok) {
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
