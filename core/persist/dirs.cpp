/*
 * Creates a path from the top down, so each mkdir finds its parent; the first failure ends the
 * walk and leaves what was already made.
 */
#include "core/persist/dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace korvale::persist {
namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::expected<void, std::error_code> make_one(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(last_error());
  // EEXIST also covers plain files, so the type is checked; stat follows links, so a link to a
  // directory passes.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

}  // namespace

std::expected<void, std::error_code> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  // For "/a/b" the prefixes are "/", "/a" and "/a/b"; the root is skipped.
  for (const auto& part : dir) {
    prefix /= part;
    if (part == "/" || part == "." || part == ".." || part.empty()) continue;
    if (auto ok = make_one(prefix); !ok) return ok;
  }
  return {};
}

}  // namespace korvale::persist
