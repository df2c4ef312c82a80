#pragma once
#include <expected>
#include <filesystem>
#include <system_error>

namespace korvale::persist {

// Creates the directory and every missing ancestor with mode 0700; existing directories are
// kept as they are. A path that exists but is not a directory fails with ENOTDIR. Any thread.
std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir);

}  // namespace korvale::persist
