#include "app/telemetry/maps.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>

namespace korvale::app::telemetry {
namespace {

constexpr std::string_view kDeleted = " (deleted)";

std::optional<std::uint64_t> hex(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The next field of a maps line (fields are separated by one or more spaces).
std::string_view field(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  const std::string_view f = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return f;
}

std::string base_name(std::string_view path) {
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  return std::string(path);
}

}  // namespace

std::vector<Module> parse_maps(std::string_view maps) {
  // Keyed by the whole path: two files of one base name stay two modules.
  std::map<std::string, Module, std::less<>> by_path;
  while (!maps.empty()) {
    const auto nl = maps.find('\n');
    std::string_view line = maps.substr(0, nl);
    maps.remove_prefix(nl == std::string_view::npos ? maps.size() : nl + 1);
    const std::string_view range = field(line);
    for (int skip = 0; skip < 4; ++skip) field(line);  // perms, offset, device, inode
    const auto first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    const std::string_view path = line.substr(first);
    if (!path.starts_with('/') && !(path.starts_with('[') && path.ends_with(']'))) continue;
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) continue;
    const auto start = hex(range.substr(0, dash));
    const auto end = hex(range.substr(dash + 1));
    if (!start || !end || *end <= *start) continue;
    auto [it, fresh] =
        by_path.try_emplace(std::string(path), Module{base_name(path), *start, *end});
    if (!fresh) {
      it->second.base = std::min(it->second.base, *start);
      it->second.end = std::max(it->second.end, *end);
    }
  }
  std::vector<Module> out;
  out.reserve(by_path.size());
  for (auto& [path, module] : by_path) out.push_back(std::move(module));
  std::ranges::sort(out, {}, &Module::base);
  return out;
}

std::optional<Frame> resolve(const std::vector<Module>& modules, std::uint64_t address) {
  // The last module starting at or below the address.
  const auto after = std::ranges::upper_bound(modules, address, {}, &Module::base);
  if (after == modules.begin()) return std::nullopt;
  const auto it = std::prev(after);
  if (address >= it->end) return std::nullopt;
  return Frame{static_cast<std::size_t>(it - modules.begin()), address - it->base};
}

}  // namespace korvale::app::telemetry
