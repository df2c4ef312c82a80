#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/json/json.hpp"
#include "core/persist/json_file.hpp"

namespace korvale::cloud {

// The link's files are small; anything larger is not one of them.
inline constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

// Replaces the file whole with the value's JSON form, two-space pretty: a temporary
// ".<name>.<pid>.tmp" made 0600 beside it (never through a symbolic link), flushed, renamed over
// the target; missing directories are made 0700; a failure leaves the target as it was and no
// temporary behind. Any thread; callers serialise writes to one file.
template <class T>
std::expected<void, std::error_code> write_json_private(const std::filesystem::path& path,
                                                        const T& value) {
  return persist::write_json(path, value, json::Layout::pretty);
}

// The file's value, or nothing when it is missing, unreadable or not exactly such a value.
template <class T>
std::optional<T> read_json(const std::filesystem::path& path) {
  return persist::read_json<T>(path, kMaxFileBytes);
}

}  // namespace korvale::cloud
