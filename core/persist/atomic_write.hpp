#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace korvale::persist {

// Replaces a file whole so that a reader or a crash sees the old content or the new one, never
// a mix. The bytes go to ".<name>.<pid>.tmp" beside the target (created fresh, mode 0600, never
// through a symlink), are flushed to the disk when asked, and the temporary is renamed over the
// target; with a flush the directory is synced too. Missing directories are made 0700. A failure
// before the rename removes the temporary and leaves the target untouched; a failed directory
// sync after it is reported although the target already holds the new bytes.
// Any thread; callers serialise writes to one target (same process = same temporary name).
std::expected<void, std::error_code> atomic_write(const std::filesystem::path& target,
                                                  std::string_view bytes, bool flush);

// The temporary's name for a target: ".<name>.<pid>.tmp" ("state" for a nameless target).
std::string temp_name(const std::filesystem::path& target);

}  // namespace korvale::persist
