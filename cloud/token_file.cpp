/*
 * Reads, replaces and removes the token's JSON file. The caller reads first and hands that result
 * back to write() or remove(), whose handling of the file on disk depends on its broken flag.
 */
#include "cloud/token_file.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "cloud/files.hpp"
#include "core/log/log.hpp"

namespace korvale::cloud {
namespace {

constexpr std::string_view kTarget = "cloud";

}  // namespace

TokenFileRead TokenFile::read() const {
  auto read = persist::read_json_file<TokenMap>(path_, kMaxFileBytes);
  if (read) return {false, std::move(*read)};
  // Just a missing file counts as plainly empty; every other read failure sets broken, so the
  // content is preserved.
  return {read.error().kind != persist::ReadFailure::missing, {}};
}

std::expected<void, std::string> TokenFile::move_aside() const {
  const auto to = path_.parent_path() / kCorruptName;
  if (std::rename(path_.c_str(), to.c_str()) != 0) {
    const int err = errno;
    // The file has gone since it was read, so there is nothing to preserve and the write may go
    // on.
    if (err == ENOENT) return {};
    return std::unexpected("cannot move the unreadable file aside: " +
                           std::generic_category().message(err));
  }
  log::warn(kTarget, "cloud link token: unreadable {} moved aside to {}", path_.string(),
            to.string());
  return {};
}

std::expected<void, std::string> TokenFile::write(const TokenMap& members,
                                                  const TokenFileRead& before) const {
  if (before.broken) {
    if (auto moved = move_aside(); !moved) return moved;
  }
  auto written = write_json_private(path_, members);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

void TokenFile::remove(const TokenFileRead& before) const {
  if (before.broken) return;
  // Taking an error_code keeps a failed removal from throwing; the failure is dropped.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace korvale::cloud
