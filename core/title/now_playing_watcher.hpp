#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvale::title {

// Watches the text file that playout software rewrites for every song and keeps the title from
// its first line. A changed file is read only once it has stood still for one poll, so a file
// caught half-written is not announced. One owner at a time (the engine keeps it under a mutex).
class NowPlayingWatcher {
 public:
  // The file is read at most this far: the title is on its first lines, and a huge file must not
  // flood the title loop.
  static constexpr std::size_t kMaxReadBytes = 64 * 1024;

  explicit NowPlayingWatcher(std::filesystem::path path);

  // Looks at the file again; true when title() changed. Never fails: a missing or unreadable file
  // gives no title, and its unavailability is logged once until it can be examined again.
  bool poll();

  const std::optional<std::string>& title() const { return title_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Stamp {
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };

  bool set_title(std::optional<std::string> title);
  bool read_file();

  std::filesystem::path path_;
  std::optional<Stamp> read_{};
  std::optional<Stamp> pending_{};
  bool warned_ = false;
  std::optional<std::string> title_{};
};

}  // namespace korvale::title
