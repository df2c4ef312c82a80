/*
 * Finds a newer release and fetches its package. create checks the configuration once, so check
 * and download can rely on a parsed key, a parsed running version and a TLS setup. check asks the
 * endpoints in order until one gives a readable manifest, picks the platform's entry and compares
 * versions. The record it returns goes to download, which returns the bytes only after the
 * signature and the signed version both hold. Failures come back as error text in std::expected.
 */
#include "app/updater/updater.hpp"

#include <fmt/format.h>

#include "app/http/client.hpp"
#include "app/updater/manifest.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/util/text.hpp"

namespace korvale::app::updater {
namespace {

constexpr std::string_view kTarget = "updater";
// Versions of the update host quoted in an error text, which the log and the window show.
constexpr std::size_t kMaxQuotedVersion = 100;

// The search resumes behind the inserted text, so a value that contains the placeholder is not
// expanded again. from must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Control characters and "+" would change the address's meaning.
std::string encode_version(std::string_view version) {
  std::string out;
  // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and pass the
  // "< 0x20" test. Here they are copied unchanged, and "+" becomes "%2B".
  for (const unsigned char c : version) {
    if (c < 0x20 || c == 0x7f || c == '+') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::expected<Updater, std::string> Updater::create(UpdaterConfig config) {
  auto key = read_public_key(config.pubkey);
  if (!key) return std::unexpected(key.error());
  auto current = parse_semver(config.current_version);
  if (!current) {
    return std::unexpected(
        fmt::format("the running version {} is not a semantic version", config.current_version));
  }
  if (!config.tls) return std::unexpected("no TLS configuration");
  if (config.endpoints.empty()) return std::unexpected("no update endpoint is configured");
  // Redirects are not followed: the endpoint is the maker's own address.
  auto client = http::Client::create({.user_agent = config.user_agent,
                                      .limits = config.limits.manifest,
                                      .tls = config.tls,
                                      .follow_redirects = false});
  if (!client) return std::unexpected(client.error());
  // config is moved only here, after the client has been built from its fields.
  return Updater(std::move(config), *key, std::move(*current), std::move(*client));
}

std::vector<std::string> Updater::platform_keys() const {
  std::vector<std::string> keys;
  const std::string base = config_.target + "-" + config_.arch;
  // With target "linux", arch "x86_64" and type "deb" the keys are "linux-x86_64-deb", then
  // "linux-x86_64". The more specific key stands first because the order is the order of
  // preference.
  if (!config_.bundle_type.empty() && config_.bundle_type != "unknown") {
    keys.push_back(base + "-" + config_.bundle_type);
  }
  keys.push_back(base);
  return keys;
}

std::string Updater::endpoint_url(std::string_view endpoint) const {
  std::string url(endpoint);
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", encode_version(config_.current_version)},
      {"target", config_.target},
      {"arch", config_.arch},
      {"bundle_type", config_.bundle_type}};
  // Handles endpoints whose braces are already percent-encoded, such as "%7B%7Btarget%7D%7D".
  for (const auto& [name, value] : values) {
    replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  for (const auto& [name, value] : values) {
    // In a format string a doubled brace stands for one, so this pattern yields "{{target}}".
    replace_all(url, fmt::format("{{{{{}}}}}", name), value);
  }
  return url;
}

std::expected<std::optional<UpdateRecord>, std::string> Updater::check() const {
  // Holds the latest error that has a text of its own. A non-2xx status does not set it, so if
  // nothing else went wrong the caller gets the general message below.
  std::optional<std::string> last_failure;
  std::optional<Manifest> manifest;
  for (const auto& endpoint : config_.endpoints) {
    const auto url = endpoint_url(endpoint);
    std::expected<http::Response, std::string> reply = std::unexpected(std::string());
    // refused holds the result of the address check, so it is true when the address is accepted. A
    // refused address counts as a failed request and the next endpoint is tried.
    if (auto refused = check_address(url, config_.allow_loopback_http); !refused) {
      reply = std::unexpected(refused.error());
    } else {
      reply = client_.get(url);
    }
    if (!reply) {
      log::error(kTarget, "update endpoint request failed: {}", reply.error());
      last_failure = reply.error();
      continue;
    }
    // 204 means no update and ends the whole check, even if earlier endpoints failed. It must come
    // before the success test, since 204 is itself a 2xx status.
    if (reply->status == 204) return std::nullopt;
    if (!reply->success()) {
      log::error(kTarget, "update endpoint did not respond with a successful status code");
      continue;
    }
    if (!reply->body) {
      log::error(kTarget, "update endpoint request failed: {}", reply->body.error());
      last_failure = reply->body.error();
      continue;
    }
    auto doc = json::parse(*reply->body);
    if (!doc) {
      // Unlike the other failures, a successful reply that is not JSON ends the check without
      // asking later endpoints.
      return std::unexpected(
          fmt::format("the update endpoint's reply is not JSON: {}", doc.error().message));
    }
    auto read = read_manifest(*doc);
    if (!read) {
      log::error(kTarget, "failed to deserialize update response: {}", read.error());
      last_failure = read.error();
      continue;
    }
    manifest = std::move(*read);
    // A readable manifest makes earlier endpoint errors irrelevant; without the reset the check
    // would still return one below.
    last_failure.reset();
    break;
  }
  if (last_failure) return std::unexpected(*last_failure);
  if (!manifest) return std::unexpected("could not fetch a valid release JSON from the remote");

  // The platform is looked up before the versions are compared, so a manifest without a matching
  // entry is an error even when its release is older.
  auto entry = select_platform(*manifest, platform_keys());
  if (!entry) return std::unexpected(entry.error());
  // An equal version is no update either, but build metadata counts: "0.4.0+b" is offered to a
  // running "0.4.0".
  if (!(manifest->version > current_)) return std::nullopt;
  return UpdateRecord{std::move(manifest->version), current_,
                      std::move(manifest->notes),   std::move(manifest->date),
                      std::move(entry->url),        std::move(entry->signature)};
}

std::expected<std::string, std::string> Updater::download(const UpdateRecord& record) const {
  const FetchRequest request{record.url, "application/octet-stream", config_.user_agent,
                             config_.allow_loopback_http};
  auto reply = fetch(request, config_.limits.package, *config_.tls);
  if (!reply) return std::unexpected(fmt::format("download failed: {}", reply.error()));
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected("download failed: " + http::status_text(reply->status));
  }
  // The signature is checked before its comment is read, because the version in the comment means
  // something only once the signature covers it.
  auto comment = verify_signature(key_, record.signature, reply->body);
  if (!comment) return std::unexpected(comment.error());
  if (auto versioned = check_signed_version(*comment, record.version); !versioned) {
    return std::unexpected(versioned.error());
  }
  return std::move(reply->body);
}

std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      const SemVer& announced) {
  std::optional<std::string_view> signed_for;
  // Takes the first tab-separated part that starts with "version:". From
  // "timestamp:1\tversion:0.5.0" the first round skips the timestamp, and the second takes "0.5.0"
  // behind the eight-character prefix.
  for (std::string_view rest = trusted_comment; !signed_for;) {
    const auto tab = rest.find('\t');
    const auto part = rest.substr(0, tab);
    if (part.starts_with("version:")) signed_for = part.substr(8);
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  // A signature that names no version could be replayed for any release.
  if (!signed_for) {
    return std::unexpected(
        "the update's signature does not name the version it was signed for (no \"version:\" "
        "in its trusted comment)");
  }
  const auto ours = parse_semver(*signed_for);
  const auto announced_text = announced.text();
  // Versions are compared as parsed values, so a signed "v0.5.0" matches an announced "0.5.0", but
  // "0.5.0+b" does not, since build metadata is part of equality.
  const bool same = ours ? *ours == announced : *signed_for == announced_text;
  if (!same) {
    return std::unexpected(fmt::format(
        "The update was signed for version {} but the update endpoint announced version {}. The "
        "endpoint response may have been tampered with to force installing a different release.",
        util::sanitize_line(*signed_for, kMaxQuotedVersion),
        util::sanitize_line(announced_text, kMaxQuotedVersion)));
  }
  return {};
}

}  // namespace korvale::app::updater
