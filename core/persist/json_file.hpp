#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/json/json.hpp"
#include "core/persist/atomic_write.hpp"
#include "core/persist/read_file.hpp"

namespace korvale::persist {

// Writes the value's JSON form (compact, or pretty with a two-space indent) through
// atomic_write, always flushed. Any thread; callers serialise writes to one file.
template <class T>
std::expected<void, std::error_code> write_json(const std::filesystem::path& path, const T& value,
                                                json::Layout layout) {
  return atomic_write(path, json::to_text(value, layout), true);
}

// Reads a file holding exactly one JSON value of the type, telling a missing file from an
// unreadable one and from content that is not such a value.
template <class T>
std::expected<T, FileReadError> read_json_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(text.error());
  auto value = json::from_text<T>(*text);
  if (!value) {
    return std::unexpected(FileReadError{ReadFailure::unparsable, value.error().message});
  }
  return std::move(*value);
}

// The value, or nothing for any failure. Owners of files that must not be overwritten when
// broken use read_json_file instead.
template <class T>
std::optional<T> read_json(const std::filesystem::path& path) {
  auto value = read_json_file<T>(path);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace korvale::persist
