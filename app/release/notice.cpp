#include "app/release/notice.hpp"

#include <fmt/format.h>

#include <utility>

namespace korvale::app::release_check {

bool on_release_site(std::string_view address, std::string_view prefix) {
  return address.starts_with(prefix);
}

std::expected<std::optional<ReleaseNotice>, std::string> notice_for(Latest latest,
                                                                    std::string_view running,
                                                                    std::string_view page_prefix) {
  const auto release = parse(latest.version);
  if (!release) return std::unexpected(fmt::format("unreadable version {}", latest.version));
  const auto current = parse(running);
  if (!current) return std::unexpected(fmt::format("unreadable version {}", running));
  if (!(*release > *current)) return std::optional<ReleaseNotice>{};
  ReleaseNotice notice{std::move(latest.version), std::string(running), {}};
  for (auto& [language, address] : latest.url) {
    if (on_release_site(address, page_prefix)) notice.url.emplace(language, std::move(address));
  }
  return std::optional<ReleaseNotice>{std::move(notice)};
}

}  // namespace korvale::app::release_check
