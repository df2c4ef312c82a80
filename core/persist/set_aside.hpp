#pragma once
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace korvale::persist {

// How many broken copies of one file are kept: the newest under the plain name, older ones
// ".1" up to ".4"; the oldest beyond them is dropped.
inline constexpr std::size_t kKeptCopies = 5;

// Moves `file` to `name` in its directory, after moving the copies set aside before one step on
// and dropping the oldest, so that no earlier broken copy (perhaps the only one of its content)
// is lost to a newer one. The error is the final move's. Callers serialise their calls.
std::error_code set_aside(const std::filesystem::path& file, std::string_view name);

}  // namespace korvale::persist
