/*
 * Adapts the engine's secret store to the link token. open() gives that store the link's file
 * name, messages and preferred place, and the later calls go to it under one fixed key. lookup()
 * translates its answer into Kr, on which get() builds.
 */
#include "cloud/token_store.hpp"

#include <utility>

namespace korvale::cloud {
namespace {

// The link's own file and texts. No numbered copies of a broken file: a copy that cannot be
// replaced keeps the broken file, and with it the token, from being overwritten.
secrets::StoreOptions link_options(bool file_only, std::chrono::milliseconds limit) {
  using Place = secrets::StoreOptions::Place;
  // The names in braces are placeholders that the store fills in when it reports.
  return {
      .place = file_only ? Place::file : Place::keychain,
      .tombstones = true,
      .keychain_timeout = limit,
      .file = {.name = "cloud-secrets.json",
               .corrupt_name = "cloud-secrets.json.corrupt",
               .keep_copies = false,
               .log_target = "cloud",
               .moved_aside = "cloud link token: unreadable {path} moved aside to {to}"},
      .fell_back =
          "cloud link token: no keychain answered; stored in {path} (readable only by this user)",
      .write_failed = "writing {path}: {error}",
      .unreadable = {},
      .drop_failed = {},
      .update_failed = "cloud link token: updating {path} failed: {error}",
  };
}

}  // namespace

TokenStore TokenStore::open(const std::filesystem::path& data_dir, bool file_only,
                            std::shared_ptr<secrets::Keyring> keyring,
                            std::chrono::milliseconds limit) {
  return TokenStore(
      secrets::SecretStore::open(data_dir, std::move(keyring), link_options(file_only, limit)));
}

Kr TokenStore::lookup() const {
  auto answer = store_.lookup(kTokenKey);
  // no_answer leaves the switch for the final return, so a value outside the listed kinds would
  // also count as no answer and not as a missing token.
  switch (answer.kind) {
    case secrets::Lookup::Kind::found:
      return Kr::found(std::move(answer.value));
    case secrets::Lookup::Kind::missing:
      return Kr::missing();
    case secrets::Lookup::Kind::no_answer:
      break;
  }
  return Kr::no_answer();
}

std::optional<std::string> TokenStore::get() const {
  auto kr = lookup();
  // Missing and NoAnswer both become nullopt here; a caller that must tell them apart needs
  // lookup().
  if (kr.kind != Kr::Kind::Found) return std::nullopt;
  // A member of a local object is not moved implicitly, so without std::move the token would be
  // copied.
  return std::move(kr.token);
}

std::expected<void, std::string> TokenStore::set(const std::string& token) const {
  return store_.set(kTokenKey, token);
}

void TokenStore::remove() const { store_.remove(kTokenKey); }

}  // namespace korvale::cloud
