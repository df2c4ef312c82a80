#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/json/json.hpp"
#include "core/persist/atomic_write.hpp"
#include "core/util/read_file.hpp"

namespace korvale::persist {

// Why a file could not be taken in. The difference matters to the owners of files that must not
// be overwritten blindly: a missing file may be created, a broken one is moved aside first.
enum class ReadFailure { missing, unreadable, too_large, unparsable };

struct FileReadError {
  ReadFailure kind;
  std::string detail;  // the reader's or the JSON reader's message
};

// Writes the value's JSON form (compact, or pretty with a two-space indent) through
// atomic_write, always flushed. Any thread; callers serialise writes to one file.
template <class T>
std::expected<void, std::error_code> write_json(const std::filesystem::path& path, const T& value,
                                                json::Layout layout) {
  return atomic_write(path, json::to_text(value, layout), true);
}

// Reads a regular file of at most max_bytes (never through a symbolic link) holding exactly one
// JSON value of the type, telling a missing file from an unreadable or too large one and from
// content that is not such a value.
template <class T>
std::expected<T, FileReadError> read_json_file(const std::filesystem::path& path,
                                               std::size_t max_bytes) {
  auto text = util::read_file(path, {.max_bytes = max_bytes});
  if (!text) {
    using Kind = util::ReadError::Kind;
    const auto kind = text.error().kind == Kind::missing     ? ReadFailure::missing
                      : text.error().kind == Kind::too_large ? ReadFailure::too_large
                                                             : ReadFailure::unreadable;
    return std::unexpected(FileReadError{kind, std::move(text.error().message)});
  }
  auto value = json::from_text<T>(*text);
  if (!value) {
    return std::unexpected(FileReadError{ReadFailure::unparsable, value.error().message});
  }
  return std::move(*value);
}

// The value, or nothing for any failure. Owners of files that must not be overwritten when
// broken use read_json_file instead.
template <class T>
std::optional<T> read_json(const std::filesystem::path& path, std::size_t max_bytes) {
  auto value = read_json_file<T>(path, max_bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace korvale::persist
