/*
 * Serves embedded files out of a table it only refers to, so the table must outlive the source and
 * the hash views it hands out. A lookup is a binary search, which needs the entries sorted by key;
 * get then unpacks the found entry into a fresh string of its recorded size.
 */
#include "app/assets/asset_source.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace korvale::app::assets {

const Entry* AssetSource::find(std::string_view key) const {
  const auto it = std::ranges::lower_bound(table_.entries, key, {}, &Entry::key);
  return it != table_.entries.end() && it->key == key ? &*it : nullptr;
}

std::expected<std::string, std::string> AssetSource::get(std::string_view key) const {
  const Entry* entry = find(key);
  if (!entry) return std::unexpected(fmt::format("no asset {}", key));
  std::string plain(entry->plain_size, '\0');
  std::size_t size = plain.size();
  const auto result = BrotliDecoderDecompress(
      entry->data.size(), reinterpret_cast<const std::uint8_t*>(entry->data.data()), &size,
      reinterpret_cast<std::uint8_t*>(plain.data()));
  // A stream longer than plain_size does not fit the buffer and fails in the decoder; a shorter
  // one succeeds with size lowered, which only the second test catches.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry->plain_size) {
    return std::unexpected(fmt::format("the asset {} does not decompress", key));
  }
  return plain;
}

PolicyHashes AssetSource::policy_hashes(std::string_view key) const {
  PolicyHashes hashes{{table_.script_hashes.begin(), table_.script_hashes.end()}, {}};
  const auto page = std::ranges::find(table_.pages, key, &PageHashes::key);
  if (page != table_.pages.end()) {
    hashes.scripts.insert(hashes.scripts.end(), page->scripts.begin(), page->scripts.end());
    hashes.styles.assign(page->styles.begin(), page->styles.end());
  }
  return hashes;
}

}  // namespace korvale::app::assets
