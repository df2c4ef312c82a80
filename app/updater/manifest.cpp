/*
 * Turns the update host's parsed JSON into a Manifest and picks one package from it. read_manifest
 * checks field after field and stops at the first bad one with an error for the log and the
 * window. A document has one of two shapes: with a "platforms" map its entries are read and the
 * top-level "url" and "signature" are not looked at; without it those two are required. So a
 * manifest that was read has either platforms or top set, and select_platform relies on that when
 * it dereferences top.
 */
#include "app/updater/manifest.hpp"

#include <fmt/format.h>

#include "app/updater/pub_date.hpp"
#include "core/net/url_parts.hpp"
#include "core/util/text.hpp"

namespace korvale::app::updater {
namespace {

using Found = std::expected<const json::Value*, std::string>;

// A key of the update host's in an error text, which the log and the window show: one short line.
constexpr std::size_t kMaxQuotedKey = 100;

std::string quoted_key(std::string_view key) { return util::sanitize_line(key, kMaxQuotedKey); }

// The one member under any of `names` (the first is the field's own name), or null; a name
// given twice is an error, as is the field under two of its names.
Found member(const json::Value& object, std::initializer_list<std::string_view> names) {
  // The loop goes on after a hit, since the object keeps repeated keys and an early return would
  // miss the second one. `found` points at the value, so a member that is JSON null counts as
  // present here.
  const json::Value* found = nullptr;
  for (const auto& [key, value] : object.object) {
    for (const auto name : names) {
      if (key != name) continue;
      // The error quotes the first name whichever key was repeated: "version" together with "name"
      // gives "duplicate field `version`".
      if (found) return std::unexpected(fmt::format("duplicate field `{}`", *names.begin()));
      found = &value;
    }
  }
  return found;
}

// An absent field and a JSON null both answer an empty optional, and the caller decides whether
// that is an error. A repeated field or a value of another type is an error in itself.
std::expected<std::optional<std::string>, std::string> text_field(const json::Value& object,
                                                                  std::string_view name) {
  auto found = member(object, {name});
  if (!found) return std::unexpected(found.error());
  if (!*found || (*found)->is_null()) return std::nullopt;
  if (!(*found)->is_string()) {
    return std::unexpected(
        fmt::format("invalid type for `{}`: {}, expected a string", name, json::describe(**found)));
  }
  return (*found)->string;
}

// The URL must parse, but the signature is only checked for being a string; its content is not
// decoded here.
std::expected<PlatformEntry, std::string> read_entry(const json::Value& v) {
  if (!v.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a platform entry", json::describe(v)));
  }
  auto url = text_field(v, "url");
  if (!url) return std::unexpected(url.error());
  if (!*url) return std::unexpected("missing field `url`");
  if (!net::url_parts(**url)) return std::unexpected("invalid value for `url`: not a URL");
  auto signature = text_field(v, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return std::unexpected("missing field `signature`");
  return PlatformEntry{std::move(**url), std::move(**signature)};
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(const json::Value& doc) {
  if (!doc.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected an update manifest", json::describe(doc)));
  }
  Manifest m;
  // Read with member() rather than text_field(), so a null version is reported as a wrong type and
  // not as missing.
  auto version = member(doc, {"version", "name"});
  if (!version) return std::unexpected(version.error());
  if (!*version) return std::unexpected("missing field `version`");
  if (!(*version)->is_string()) {
    return std::unexpected(fmt::format("invalid type for `version`: {}, expected a string",
                                       json::describe(**version)));
  }
  auto parsed = parse_semver((*version)->string);
  if (!parsed) return std::unexpected("invalid value for `version`: not a semantic version");
  m.version = std::move(*parsed);

  auto notes = text_field(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);

  auto pub_date = text_field(doc, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  // The date is optional, but one that is given and does not read fails the whole manifest.
  if (*pub_date) {
    m.date = display_pub_date(**pub_date);
    if (!m.date) {
      return std::unexpected(
          fmt::format("invalid value for `pub_date`: {}", "not an RFC 3339 date-time"));
    }
  }

  auto platforms = member(doc, {"platforms"});
  if (!platforms) return std::unexpected(platforms.error());
  if (*platforms && !(*platforms)->is_null()) {
    if (!(*platforms)->is_object()) {
      return std::unexpected(fmt::format("invalid type for `platforms`: {}, expected a map",
                                         json::describe(**platforms)));
    }
    // Set before the loop so that an empty map still counts as "platforms": selection then finds
    // no package instead of turning to the top-level fields.
    m.platforms.emplace();
    for (const auto& [key, value] : (*platforms)->object) {
      auto entry = read_entry(value);
      // One bad entry fails the manifest, even when it belongs to a platform other than this one.
      if (!entry) {
        return std::unexpected(fmt::format("platform `{}`: {}", quoted_key(key), entry.error()));
      }
      // emplace leaves an existing entry as it is and answers false, which is how a repeated key
      // is noticed.
      if (!m.platforms->emplace(key, std::move(*entry)).second) {
        return std::unexpected(fmt::format("duplicate platform `{}`", quoted_key(key)));
      }
    }
    return m;
  }

  auto url = text_field(doc, "url");
  if (!url) return std::unexpected(url.error());
  if (!*url) return std::unexpected("the `url` field was not set on the updater response");
  if (!net::url_parts(**url)) return std::unexpected("invalid value for `url`: not a URL");
  auto signature = text_field(doc, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) {
    return std::unexpected("the `signature` field was not set on the updater response");
  }
  m.top = PlatformEntry{std::move(**url), std::move(**signature)};
  return m;
}

std::expected<PlatformEntry, std::string> select_platform(const Manifest& manifest,
                                                          std::span<const std::string> keys) {
  if (!manifest.platforms) return *manifest.top;
  // The order of `keys` decides, not that of the map, so the caller lists the most specific key
  // first.
  for (const auto& key : keys) {
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
      return it->second;
    }
  }
  std::string tried;
  for (const auto& key : keys) tried += (tried.empty() ? "" : ", ") + key;
  return std::unexpected(
      fmt::format("the update manifest has no package for this platform ({})", tried));
}

}  // namespace korvale::app::updater
