#include "core/title/now_playing_watcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

#include "core/log/log.hpp"
#include "core/title/clean_title.hpp"
#include "core/title/decode_text.hpp"

namespace korvale::title {
namespace {

struct FileStart {
  std::string bytes;
  bool cut = false;  // the file goes on beyond kMaxReadBytes
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opened without blocking and refused unless it is a regular file, so that a FIFO or a device
// named as the now-playing file cannot hang the title loop.
std::expected<FileStart, std::error_code> read_start(const std::filesystem::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  if (!S_ISREG(st.st_mode))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  FileStart out;
  out.bytes.resize(NowPlayingWatcher::kMaxReadBytes + 1);
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    const auto n = ::read(fd.get(), out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.cut = got > NowPlayingWatcher::kMaxReadBytes;
  out.bytes.resize(out.cut ? NowPlayingWatcher::kMaxReadBytes : got);
  return out;
}

}  // namespace

NowPlayingWatcher::NowPlayingWatcher(std::filesystem::path path) : path_(std::move(path)) {}

bool NowPlayingWatcher::poll() {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    const std::error_code error(errno, std::system_category());
    if (!warned_) {
      log::with(log::Level::warn, "title", "now-playing file unavailable: " + error.message(),
                {{"path", path_.string()}});
      warned_ = true;
    }
    read_.reset();
    pending_.reset();
    return set_title(std::nullopt);
  }
  warned_ = false;
  const Stamp stamp{
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      static_cast<std::uint64_t>(st.st_size)};
  if (stamp == read_) return false;
  if (stamp != pending_) {
    pending_ = stamp;
    return false;
  }
  read_ = stamp;
  pending_.reset();
  return read_file();
}

bool NowPlayingWatcher::read_file() {
  auto start = read_start(path_);
  if (!start) return set_title(std::nullopt);
  return set_title(clean_title(decode_text(start->bytes, start->cut)));
}

bool NowPlayingWatcher::set_title(std::optional<std::string> title) {
  if (title == title_) return false;
  title_ = std::move(title);
  return true;
}

}  // namespace korvale::title
