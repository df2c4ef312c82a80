#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace korvale::util {

// The one way the program reads a file into memory: bounded, never blocked by a FIFO or a
// device planted at the path, never a file that is not a regular one. Any thread.

// Why a file could not be taken in; owners of files that must not be overwritten blindly tell
// a missing file (may be created) from the others (moved aside first).
struct ReadError {
  enum class Kind { missing, unreadable, too_large };
  Kind kind;
  std::string
      message;  // the system's text, or ours: "not a regular file", "file larger than 4 MiB"
};

// Files the program keeps itself refuse a symbolic link at their name; a path the user chose
// (a CA file, the now-playing file) may be one.
enum class Symlinks { refuse, follow };

struct ReadLimits {
  std::size_t max_bytes;
  Symlinks symlinks = Symlinks::refuse;
};

// The whole file; a file of more than max_bytes is refused as too_large.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path,
                                                const ReadLimits& limits);

// The first max_bytes of the file, and whether it goes on beyond them. Never too_large.
struct FileStart {
  std::string bytes;
  bool cut = false;
};
std::expected<FileStart, ReadError> read_file_start(const std::filesystem::path& path,
                                                    const ReadLimits& limits);

}  // namespace korvale::util
