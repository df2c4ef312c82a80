#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/table.hpp"

namespace korvale::app::assets {

// The hash sources a served page adds to its policy.
struct PolicyHashes {
  std::vector<std::string_view> scripts;
  std::vector<std::string_view> styles;
};

// The front end's files as the window serves them: looked up by exact key and decompressed on
// every request, nothing kept. Immutable; any thread.
class AssetSource {
 public:
  explicit AssetSource(const Table& table) : table_(table) {}

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The decompressed bytes; fails for a key not in the table and for a damaged stream.
  std::expected<std::string, std::string> get(std::string_view key) const;
  // The table's script hashes followed by the page's own lists.
  PolicyHashes policy_hashes(std::string_view key) const;

  const Table& table() const { return table_; }

 private:
  const Entry* find(std::string_view key) const;

  const Table& table_;
};

}  // namespace korvale::app::assets
