/*
 * Answers questions about process ancestry on a fixed snapshot. An index from id to position
 * serves single steps to a parent; roots() finds the tops of an application's trees and choose()
 * tests them against the session ids with contains().
 */
#include "core/audio/process_tree.hpp"

#include <algorithm>
#include <utility>

namespace korvale::audio {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

ProcessTree::ProcessTree(std::vector<Process> snapshot) : snapshot_(std::move(snapshot)) {
  // Positions stay valid because the snapshot is not changed afterwards. If an id occurred twice,
  // emplace would keep the first.
  for (std::size_t i = 0; i < snapshot_.size(); ++i) by_pid_.emplace(snapshot_[i].pid, i);
}

const Process* ProcessTree::find(std::uint32_t pid) const {
  const auto it = by_pid_.find(pid);
  return it == by_pid_.end() ? nullptr : &snapshot_[it->second];
}

std::vector<std::uint32_t> ProcessTree::roots(std::string_view name) const {
  std::vector<std::uint32_t> roots;
  for (const Process& p : snapshot_) {
    if (p.stem.empty() || !same_name(p.stem, name)) continue;
    const Process* parent = find(p.parent);
    // Looks at the direct parent alone: a player started by a shell that a player started is a
    // root of its own.
    if (parent && same_name(parent->stem, name)) continue;
    roots.push_back(p.pid);
  }
  return roots;
}

bool ProcessTree::contains(std::uint32_t root, std::uint32_t pid) const {
  if (pid == root) return true;
  const Process* p = find(pid);
  // The limit also ends loops of several processes, which the check for a process that is its own
  // parent does not catch.
  for (int step = 0; p && step < kMaxAncestors; ++step) {
    if (p->parent == p->pid) return false;
    if (p->parent == root) return true;
    p = find(p->parent);
  }
  return false;
}

std::optional<std::uint32_t> ProcessTree::choose(std::string_view name,
                                                 std::span<const std::uint32_t> sessions) const {
  const auto tops = roots(name);
  if (tops.empty()) return std::nullopt;
  // Roots form the outer loop, so their order outranks that of the sessions: with roots 10 and 30
  // and sessions 30 and 12, where 12 lies under 10, the answer is 10.
  for (std::uint32_t root : tops) {
    for (std::uint32_t session : sessions) {
      if (contains(root, session)) return root;
    }
  }
  return tops.front();
}

}  // namespace korvale::audio
