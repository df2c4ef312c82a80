#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace korvale::persist {

// Why a file could not be taken in. The difference matters to the owners of files that must not
// be overwritten blindly: a missing file may be created, a broken one is moved aside first.
enum class ReadFailure { missing, unreadable, unparsable };

struct FileReadError {
  ReadFailure kind;
  std::string detail;  // the system's or the JSON reader's message
};

// The whole content of a regular file. Any thread.
std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path);

}  // namespace korvale::persist
