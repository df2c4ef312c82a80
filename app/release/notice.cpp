/*
 * Decides whether a release document is news to the running program. Both versions are parsed
 * first, then compared, and only a strictly newer release yields a notice, whose page addresses
 * are filtered by prefix.
 */
#include "app/release/notice.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/util/text.hpp"

namespace korvale::app::release_check {
namespace {

// The error is logged and shown as it is; the release document's text in it stays one short
// line.
constexpr std::size_t kMaxQuotedVersion = 100;

std::string unreadable(std::string_view version) {
  return fmt::format("unreadable version {}", util::sanitize_line(version, kMaxQuotedVersion));
}

}  // namespace

bool on_release_site(std::string_view address, std::string_view prefix) {
  return address.starts_with(prefix);
}

std::expected<std::optional<ReleaseNotice>, std::string> notice_for(Latest latest,
                                                                    std::string_view running,
                                                                    std::string_view page_prefix) {
  const auto release = parse(latest.version);
  if (!release) return std::unexpected(unreadable(latest.version));
  const auto current = parse(running);
  if (!current) return std::unexpected(unreadable(running));
  // An equal or older release is a success holding an empty optional, which callers must tell
  // apart from the error.
  if (!(*release > *current)) return std::optional<ReleaseNotice>{};
  ReleaseNotice notice{std::move(latest.version), std::string(running), {}};
  // Addresses off the prefix are dropped without an error, so a notice can go out with an empty
  // map.
  for (auto& [language, address] : latest.url) {
    if (on_release_site(address, page_prefix)) notice.url.emplace(language, std::move(address));
  }
  return std::optional<ReleaseNotice>{std::move(notice)};
}

}  // namespace korvale::app::release_check
