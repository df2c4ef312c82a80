#pragma once
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/updater/semver.hpp"
#include "core/json/value.hpp"

namespace korvale::app::updater {

// Where one platform's package is and its signature (base64 of a minisign signature file).
struct PlatformEntry {
  std::string url;
  std::string signature;
  bool operator==(const PlatformEntry&) const = default;
};

// The update host's description of the latest release. Unknown keys are ignored.
struct Manifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the display form of "pub_date"
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  std::optional<PlatformEntry> top;  // "url" and "signature", required without "platforms"
};

// Reads a manifest from a parsed JSON document; the error is the reason it does not read.
// Pure.
std::expected<Manifest, std::string> read_manifest(const json::Value& doc);

// The package of the first platform key the manifest has ("linux-x86_64-deb", then
// "linux-x86_64"), or the top-level one without "platforms". Pure.
std::expected<PlatformEntry, std::string> select_platform(const Manifest& manifest,
                                                          std::span<const std::string> keys);

}  // namespace korvale::app::updater
