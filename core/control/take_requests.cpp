#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

#include "core/control/mailbox.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/util/handle.hpp"
#include "core/util/text.hpp"
#include "core/util/unique_fd.hpp"

namespace korvale::control {
namespace {

constexpr std::string_view kTarget = "control";

using Dir = util::Handle<DIR, ::closedir>;

std::string errno_text(int err) { return std::generic_category().message(err); }

// Whoever may drop a file here may command the engine: a pass runs only on a real directory (no
// link) of this user that group and others cannot write. The error is why not; empty when the
// directory is missing, which is no fault.
std::expected<Dir, std::string> open_private_dir(const std::filesystem::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(std::string());
    if (err == ENOTDIR || err == ELOOP) return std::unexpected("not a directory");
    return std::unexpected(errno_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (st.st_uid != ::geteuid()) return std::unexpected("owned by another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected("writable by other users");
  Dir dir(::fdopendir(fd.get()));
  if (!dir) return std::unexpected(errno_text(errno));
  (void)fd.release();  // the stream owns it now
  return dir;
}

// Names of valid text ending in ".req.json"; a failure of the listing ends it, and what was
// listed so far is still taken.
std::vector<std::string> request_names(DIR* dir) {
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.ends_with(kRequestSuffix) && util::is_valid_utf8(name)) names.emplace_back(name);
  }
  return names;
}

struct Pending {
  timespec modified;
  std::string name;
};

bool older(const Pending& a, const Pending& b) {
  return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.name) <
         std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.name);
}

// A file whose time cannot be read counts as written at the epoch, so it comes first.
timespec modified(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return st.st_mtim;
}

// At most max bytes; none when the file holds more or cannot be read.
std::optional<std::string> read_capped(int fd, std::size_t max) {
  std::string bytes;
  std::array<char, 4096> buffer;
  while (bytes.size() <= max) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return bytes;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// The request in the file, or none for anything but a small regular file of this user that
// holds one. O_NONBLOCK: a FIFO planted here must not hang the open; O_NOFOLLOW: nor may a link
// lead the read elsewhere.
std::optional<ControlRequest> read_request(int dir, const std::string& name) {
  const util::UniqueFd fd(
      ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) {
    return std::nullopt;
  }
  const auto text = read_capped(fd.get(), kMaxFileBytes);
  if (!text) return std::nullopt;
  auto request = json::from_text<ControlRequest>(*text);
  // An id too long to name a result file would only be held until its result is dropped.
  if (!request || request->id.size() > kMaxIdBytes) return std::nullopt;
  return std::move(*request);
}

// Removes whatever sits at the name, an empty directory too; the error when it stays.
std::optional<int> remove_entry(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
  if (errno == EISDIR && (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)) {
    return std::nullopt;
  }
  return errno;
}

}  // namespace

std::vector<ControlRequest> take_requests(const std::filesystem::path& data_dir,
                                          MailboxMemory& memory) {
  const auto path = control_dir(data_dir);
  auto dir = open_private_dir(path);
  if (!dir) {
    if (!dir.error().empty() && !memory.warned_refused) {
      memory.warned_refused = true;
      log::warn(kTarget, "control requests are not taken: {}: {}", path.string(), dir.error());
    }
    return {};
  }
  memory.warned_refused = false;
  const int fd = ::dirfd(dir->get());

  std::set<std::string> stuck;
  std::vector<Pending> pending;
  for (auto& name : request_names(dir->get())) {
    if (!memory.stuck.contains(name)) {
      pending.push_back({modified(fd, name), std::move(name)});
    } else if (remove_entry(fd, name)) {
      stuck.insert(std::move(name));  // still there: never read again
    }
  }
  // Stuck files that have gone are forgotten: a new file of that name is a new request.
  memory.stuck = std::move(stuck);
  const auto taken = pending.begin() + std::min(pending.size(), kMaxRequestsPerPass);
  std::partial_sort(pending.begin(), taken, pending.end(), older);
  pending.erase(taken, pending.end());

  std::vector<ControlRequest> requests;
  for (const auto& file : pending) {
    auto request = read_request(fd, file.name);
    if (const auto err = remove_entry(fd, file.name)) {
      // Left for the next pass, it would run again every second.
      memory.stuck.insert(file.name);
      log::warn(kTarget, "control request {} cannot be removed ({}); it is not taken again",
                file.name, errno_text(*err));
    }
    if (request) requests.push_back(std::move(*request));
  }
  return requests;
}

}  // namespace korvale::control
