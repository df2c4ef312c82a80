#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace korvale::persist {

// No write takes this long: a temporary this old is stale even if its pid is alive again.
inline constexpr std::chrono::minutes kStaleTempAge{10};

// Replaces a file whole so that a reader or a crash sees the old content or the new one, never
// a mix. The bytes go to ".<name>.<pid>.tmp" beside the target (created fresh, mode 0600, never
// through a symlink), are flushed to the disk when asked, and the temporary is renamed over the
// target; with a flush the directory is synced too. Missing directories are made 0700. A failure
// before the rename removes the temporary and leaves the target untouched; a failed directory
// sync after it is reported although the target already holds the new bytes.
// Temporaries of the same target that killed writers left behind are removed on the way: those
// whose pid is no live process, and those older than kStaleTempAge, which no write lasts. A live
// writer's fresh temporary is kept.
// Any thread; callers serialise writes to one target (same process = same temporary name).
std::expected<void, std::error_code> atomic_write(const std::filesystem::path& target,
                                                  std::string_view bytes, bool flush);

// The same with the file's own mode (0755 for a program); the form above writes 0600.
std::expected<void, std::error_code> atomic_write(const std::filesystem::path& target,
                                                  std::string_view bytes, bool flush,
                                                  unsigned mode);

// The temporary's name for a target: ".<name>.<pid>.tmp" ("state" for a nameless target).
std::string temp_name(const std::filesystem::path& target);

}  // namespace korvale::persist
