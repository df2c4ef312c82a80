#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/audio/process_snapshot.hpp"

namespace korvale::audio {

// The parent links of one process snapshot, for finding an application's process trees.
// Immutable once made; any thread.
class ProcessTree {
 public:
  // How many ancestors of a process are followed at most.
  static constexpr int kMaxAncestors = 63;

  explicit ProcessTree(std::vector<Process> snapshot);

  // The tops of the application's trees, in snapshot order: processes whose stem equals the
  // name (ASCII letters in any case) and whose parent is not a process of that stem.
  std::vector<std::uint32_t> roots(std::string_view name) const;

  // Whether pid is root or one of its first 63 ancestors is. The walk stops at a process that
  // is not in the snapshot or is its own parent.
  bool contains(std::uint32_t root, std::uint32_t pid) const;

  // The process to capture: the first root whose tree holds one of the session pids (in
  // session order), else the first root; none when the application is not running.
  std::optional<std::uint32_t> choose(std::string_view name,
                                      std::span<const std::uint32_t> sessions) const;

 private:
  const Process* find(std::uint32_t pid) const;

  std::vector<Process> snapshot_;
  std::unordered_map<std::uint32_t, std::size_t> by_pid_;
};

}  // namespace korvale::audio
