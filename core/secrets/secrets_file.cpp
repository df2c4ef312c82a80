#include "core/secrets/secrets_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/persist/atomic_write.hpp"
#include "core/persist/set_aside.hpp"

namespace korvale::secrets {
namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

std::string errno_text(int err) { return std::generic_category().message(err); }

SecretsFileRead with_status(SecretsFileRead::Status status, std::string problem) {
  return {status, {}, std::move(problem)};
}

// A shortage of descriptors or memory says nothing about the file, which must then be kept.
bool transient(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

// Descriptor closed on every way out of the read.
struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

void make_private(const Fd& file, const std::filesystem::path& path, std::string_view target) {
  if (::fchmod(file.fd, S_IRUSR | S_IWUSR) != 0) {
    log::warn(target, "secrets file {} is open to other users and cannot be made private: {}",
              path.string(), errno_text(errno));
    return;
  }
  log::warn(target, "secrets file {} was open to other users; its mode is now 0600", path.string());
}

std::error_code rename_onto(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

// At most max + 1 bytes, so that a file over the limit is noticed however its size was given.
std::expected<std::string, int> read_capped(const Fd& file, std::size_t max) {
  std::string content;
  std::array<char, 16384> buf;
  while (content.size() <= max) {
    const ssize_t n = ::read(file.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    content.append(buf.data(), static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

SecretsFile::SecretsFile(const std::filesystem::path& data_dir, const FileOptions& options)
    : path_(data_dir / options.name), options_(options) {}

SecretsFileRead SecretsFile::read() const {
  using Status = SecretsFileRead::Status;
  // O_NONBLOCK keeps a FIFO planted at the path from hanging the open.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    // ENOTDIR: the data directory is not a directory, so there is no file in it either.
    if (err == ENOENT || err == ENOTDIR) return {};
    if (err == ELOOP) return with_status(Status::broken, "a symbolic link");
    return with_status(transient(err) ? Status::unavailable : Status::broken, errno_text(err));
  }
  const Fd file{fd};
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    const int err = errno;
    return with_status(transient(err) ? Status::unavailable : Status::broken, errno_text(err));
  }
  if (!S_ISREG(st.st_mode)) return with_status(Status::broken, "not a regular file");
  if ((st.st_mode & kOthersBits) != 0) make_private(file, path_, options_.log_target);

  auto text = read_capped(file, kMaxBytes);
  if (!text) {
    const int err = text.error();
    return with_status(transient(err) ? Status::unavailable : Status::broken, errno_text(err));
  }
  if (text->size() > kMaxBytes) return with_status(Status::broken, "larger than 1 MiB");
  // The reader's message may quote the content, which holds secrets: only the verdict is kept.
  auto members = json::from_text<SecretMap>(*text);
  if (!members) return with_status(Status::broken, "not a JSON object of texts");
  return {Status::ok, std::move(*members), {}};
}

std::expected<void, std::string> SecretsFile::move_aside(const std::string& problem) const {
  const auto to = path_.parent_path() / options_.corrupt_name;
  // Numbered copies where asked: an earlier broken file may hold the only copy of a secret.
  if (const auto ec = options_.keep_copies ? persist::set_aside(path_, options_.corrupt_name)
                                           : rename_onto(path_, to)) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(fmt::format("cannot move the unreadable file aside: {}", ec.message()));
  }
  log::warn(options_.log_target, "{}",
            fmt::format(fmt::runtime(options_.moved_aside), fmt::arg("path", path_.string()),
                        fmt::arg("to", to.string()), fmt::arg("problem", problem)));
  return {};
}

std::expected<void, std::string> SecretsFile::write(const SecretMap& members,
                                                    const SecretsFileRead& before) const {
  using Status = SecretsFileRead::Status;
  if (before.status == Status::unavailable) {
    return std::unexpected("cannot read the existing file: " + before.problem);
  }
  if (before.status == Status::broken) {
    if (auto moved = move_aside(before.problem); !moved) return moved;
  }
  auto written = persist::atomic_write(path_, json::to_text(members, json::Layout::pretty), true);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

void SecretsFile::remove(const SecretsFileRead& before) const {
  if (before.status != SecretsFileRead::Status::ok) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace korvale::secrets
