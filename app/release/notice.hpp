#pragma once
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"
#include "core/util/version.hpp"

namespace korvale::app::release_check {

// The release document as read from the release site; never written.
struct Latest {
  std::string version;
  std::map<std::string, std::string> url;  // language code -> page address

  static constexpr std::string_view kJsonName = "Latest";
  static auto json_fields() {
    return std::tuple{json::field("version", &Latest::version, json::Missing::required),
                      json::field("url", &Latest::url, json::Missing::keep_default)};
  }
};

// A newer release, as kept and as sent to the window. A plain value.
struct ReleaseNotice {
  std::string version;  // as the document wrote it
  std::string current_version;
  std::map<std::string, std::string> url;  // only pages of the release site

  bool operator==(const ReleaseNotice&) const = default;

  static constexpr std::string_view kJsonName = "ReleaseNotice";
  static auto json_fields() {
    return std::tuple{
        json::field("version", &ReleaseNotice::version, json::Missing::required),
        json::field("currentVersion", &ReleaseNotice::current_version, json::Missing::required),
        json::field("url", &ReleaseNotice::url, json::Missing::required)};
  }
};

// The version rule of the whole program. Pure.
inline std::optional<util::Version> parse(std::string_view text) {
  return util::parse_version(text);
}

// An address on the release site: it begins with the prefix, byte for byte. Pure.
bool on_release_site(std::string_view address, std::string_view prefix);

// The notice the document gives against the running version: none when the release is not
// newer; an error "unreadable version {}" when either version does not read, since a check that
// cannot compare has not found the program up to date. Pure.
std::expected<std::optional<ReleaseNotice>, std::string> notice_for(Latest latest,
                                                                    std::string_view running,
                                                                    std::string_view page_prefix);

}  // namespace korvale::app::release_check
