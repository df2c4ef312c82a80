#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::audio {

// One process of a snapshot: the stem of its executable, its id and its parent's id.
struct Process {
  std::string stem;  // empty when the executable cannot be read (never matches a name)
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;

  bool operator==(const Process&) const = default;
};

// The last component of a path (split at '\' and '/') without a trailing ".exe" in any letter
// case; a component shorter than four characters or not ending in ".exe" is returned whole.
std::string exe_stem(std::string_view path);

// The parent id from the text of /proc/<pid>/stat; none when the text is malformed.
std::optional<std::uint32_t> stat_parent(std::string_view stat);

// The path of a process's executable, without the " (deleted)" that marks a binary replaced
// on disk since it started (an upgraded program keeps its name); none when unreadable.
std::optional<std::string> exe_path(const std::filesystem::path& proc, std::uint32_t pid);

// Every process whose stat can be read, in ascending id order. The stem comes from the
// executable's full path, not from the 15-byte command name. A process whose executable is
// hidden from us (another user's, not dumpable) stays in with an empty stem so that the
// parent links through it still hold. Any thread; reads the given proc directory.
std::vector<Process> process_snapshot(const std::filesystem::path& proc = "/proc");

}  // namespace korvale::audio
