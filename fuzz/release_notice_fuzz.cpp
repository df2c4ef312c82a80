// Any text as the release document: it fails to read, or gives no notice, or a notice; every
// error is one short clean line that names no planted password, and the notice holds only
// pages of the release site and reads back as it is kept and sent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/release/notice.hpp"
#include "core/json/json.hpp"
#include "fuzz/text_checks.hpp"

using namespace korvale;
using namespace korvale::app::release_check;

namespace {

// The seeds' foreign pages carry this in their user info.
constexpr std::string_view kPassword = "S3cr3tPw";
constexpr std::string_view kPrefix = "https://releases.korvale.example/";
constexpr std::string_view kRunning = "0.4.0";
// The check's error goes to a log line and to the window as it is.
constexpr std::size_t kMaxError = 320;

void expect_error(const std::string& error) {
  fuzz::expect_none_of(error, {kPassword});
  fuzz::expect_line(error, kMaxError);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto latest = json::from_text<Latest>(text);
  if (!latest) {
    expect_error(latest.error().message);
    return 0;
  }
  const auto release = parse(latest->version);
  const auto version = latest->version;
  const auto notice = notice_for(std::move(*latest), kRunning, kPrefix);
  if (!notice) {
    fuzz::require(!release);
    // The version that does not read is quoted, cut short: it is no place for a password.
    if (!fuzz::holds_any(version, {kPassword})) fuzz::expect_none_of(notice.error(), {kPassword});
    fuzz::expect_line(notice.error(), kMaxError);
    return 0;
  }
  fuzz::require(release.has_value());
  if (!*notice) {
    fuzz::require(!(*release > *parse(kRunning)));
    return 0;
  }
  const ReleaseNotice& found = **notice;
  fuzz::require(*release > *parse(kRunning) && found.version == version &&
                found.current_version == kRunning);
  for (const auto& [language, page] : found.url) fuzz::require(page.starts_with(kPrefix));
  const auto again = json::from_text<ReleaseNotice>(json::to_text(found));
  fuzz::require(again && *again == found);
  return 0;
}
