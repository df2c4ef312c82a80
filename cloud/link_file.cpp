/*
 * Keeps the link's state on disk as JSON and turns a failed write into a message naming the path.
 */
#include "cloud/link_file.hpp"

#include <fmt/format.h>

#include "cloud/files.hpp"

namespace korvale::cloud {

// The default is an unlinked device.
LinkFile StateFile::load() const { return read_json<LinkFile>(path_).value_or(LinkFile{}); }

std::expected<void, std::string> StateFile::save(const LinkFile& file) const {
  auto written = write_json_private(path_, file);
  if (!written) {
    return std::unexpected(
        fmt::format("writing {}: {}", path_.string(), written.error().message()));
  }
  return {};
}

}  // namespace korvale::cloud
