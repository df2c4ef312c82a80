/*
 * poll() compares the file's modification time and size with the stamp last read and the one
 * pending. A new stamp is first kept as pending, and read_file() runs when a later poll finds it
 * again. The decoded, cleaned text goes to set_title(), whose answer becomes the result of poll().
 */
#include "core/title/now_playing_watcher.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/log/log.hpp"
#include "core/title/clean_title.hpp"
#include "core/title/decode_text.hpp"
#include "core/util/read_file.hpp"

namespace korvale::title {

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
    // Forgetting both stamps makes a file that returns with the same time and size count as new.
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
  // Recorded before the read, so a file that cannot be read is not tried again until its stamp
  // changes.
  read_ = stamp;
  pending_.reset();
  return read_file();
}

bool NowPlayingWatcher::read_file() {
  // Not blocked by a FIFO or a device named as the file; the path is the user's choice, so a
  // symbolic link is followed.
  auto start = util::read_file_start(
      path_, {.max_bytes = kMaxReadBytes, .symlinks = util::Symlinks::follow});
  if (!start) return set_title(std::nullopt);
  return set_title(clean_title(decode_text(start->bytes, start->cut)));
}

bool NowPlayingWatcher::set_title(std::optional<std::string> title) {
  if (title == title_) return false;
  title_ = std::move(title);
  return true;
}

}  // namespace korvale::title
