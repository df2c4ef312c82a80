/*
 * Builds a list of processes, with their parents and program names, from a proc directory. The
 * walk takes the directories with numeric names, gets the parent from each stat text and the stem
 * from the target of the exe link. A process without a usable stat is left out, while one without
 * a readable link stays with an empty stem. Processes can end during the walk, so each read may
 * fail on its own without stopping the rest.
 */
#include "core/audio/process_snapshot.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "core/util/read_file.hpp"

namespace korvale::audio {

namespace {

// Folds just A to Z, so the result does not depend on the locale.
bool ends_with_exe(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  static constexpr std::string_view kExe = ".exe";
  return std::equal(tail.begin(), tail.end(), kExe.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

std::optional<std::uint32_t> parse_id(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so the end is checked too: "77x"
  // parses 77 but is refused. A value beyond 32 bits is reported as an error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// A stat line is a few hundred bytes. The kernel reports the file's size as 0, so it is read
// to its end; a process that ends meanwhile fails the read (ESRCH).
constexpr std::size_t kMaxStatBytes = 4096;

std::optional<std::string> read_stat(const std::filesystem::path& path) {
  auto text = util::read_file(path, {kMaxStatBytes, util::Symlinks::follow});
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string exe_stem(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ends_with_exe(name)) return std::string(name);
  return std::string(name.substr(0, name.size() - 4));
}

std::optional<std::uint32_t> stat_parent(std::string_view stat) {
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // For "1234 (player) S 77 1" the rest is " S 77 1": a space, one state letter, a space. The size
  // check makes the indexing valid and leaves at least one character of the parent id after the
  // three are removed.
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  rest.remove_prefix(3);
  return parse_id(rest.substr(0, rest.find(' ')));
}

std::optional<std::string> exe_path(const std::filesystem::path& proc, std::uint32_t pid) {
  const std::filesystem::path link = proc / std::to_string(pid) / "exe";
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  // readlink cuts a long target silently and adds no terminator, so a completely filled buffer is
  // treated as too long.
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  static constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

std::vector<Process> process_snapshot(const std::filesystem::path& proc) {
  std::vector<Process> list;
  std::error_code error;
  // With the error_code forms a missing directory gives an empty list instead of an exception, and
  // an error midway ends the walk with what was collected.
  for (std::filesystem::directory_iterator it(proc, error), end; !error && it != end;
       it.increment(error)) {
    const auto pid = parse_id(it->path().filename().native());
    if (!pid || *pid == 0) continue;
    const auto stat = read_stat(it->path() / "stat");
    if (!stat) continue;  // ended meanwhile, or hidden from us
    const auto parent = stat_parent(*stat);
    if (!parent) continue;
    const auto path = exe_path(proc, *pid);
    list.push_back(Process{path ? exe_stem(*path) : std::string(), *pid, *parent});
  }
  // Directory order is unspecified; sorting makes the order of the roots that ProcessTree derives
  // repeatable.
  std::sort(list.begin(), list.end(),
            [](const Process& a, const Process& b) { return a.pid < b.pid; });
  return list;
}

}  // namespace korvale::audio
