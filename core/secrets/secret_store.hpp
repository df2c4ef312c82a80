#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/secrets/keychain_call.hpp"
#include "core/secrets/keyring.hpp"
#include "core/secrets/secrets_file.hpp"

namespace korvale::secrets {

// How a secret store decides and speaks; the defaults are the engine's. The texts are format
// strings with named fields, must outlive the store (literals), and an empty one logs nothing.
struct StoreOptions {
  enum class Place {
    // The file when the user asks for it through the environment, otherwise the credential
    // store if a probe read answers at open; the first failed write there moves every secret to
    // the file for the store's life, with a standing warning.
    environment,
    // The caller chose the file: the credential store is never called, not even to remove.
    file,
    // The caller chose the credential store: no probe, every call asks it, and a value it does
    // not take goes to the file alone.
    keychain,
  };
  Place place = Place::environment;
  // A removal the credential store does not confirm leaves "deleted/<key>" in the file, so
  // that the old value never comes back; the file then holds only what the credential store
  // could not, and goes once nothing is left in it.
  bool tombstones = false;
  std::chrono::milliseconds keychain_timeout = kKeychainTimeout;
  FileOptions file = {};
  // {reason}, {path}: a write or the probe failed and the file takes the secrets.
  std::string_view fell_back = "{reason}: secrets kept in {path} (readable only by this user)";
  // {path}, {error}: the error of a set whose value had to go to the file and could not.
  std::string_view write_failed = "writing secrets file: {error}";
  // {path}, {problem}: once per store, when the file cannot be taken in.
  std::string_view unreadable =
      "secrets file {path} cannot be read ({problem}); its secrets are ignored";
  // {key}, {path}, {error}: the file member could not be dropped after the credential store
  // took the value.
  std::string_view drop_failed = "cannot remove {key} from the secrets file: {error}";
  // {key}, {path}, {error}: a removal could not update the file.
  std::string_view update_failed = {};
};

// The program's secrets (the engine's device token, source password and profile passwords; the
// dashboard link's token): kept in the credential store, or in the data directory's file when
// the user asks for the file or the credential store does not work. Never fails its owner:
// every problem ends in file storage with a warning, or in a missing secret. Not thread-safe:
// the owner serialises the calls and makes them from blocking sections, since one call may
// wait for the credential store for the whole time limit and then do file I/O.
class SecretStore {
 public:
  static constexpr std::string_view kService = "korvale-broadcaster";
  static constexpr std::string_view kModeVar = "KORVALE_BROADCASTER_SECRETS";
  static constexpr std::string_view kProbeKey = "probe";

  // The engine's store: the file when kModeVar is exactly "file", otherwise the credential
  // store if a probe read of it answers within `keychain_timeout`.
  static SecretStore open(const std::filesystem::path& data_dir, std::shared_ptr<Keyring> keyring,
                          std::chrono::milliseconds keychain_timeout = kKeychainTimeout);
  static SecretStore open(const std::filesystem::path& data_dir, std::shared_ptr<Keyring> keyring,
                          const StoreOptions& options);
  SecretStore(SecretStore&&) = default;
  SecretStore& operator=(SecretStore&&) = default;
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // The secret, or none when it is nowhere or cannot be read. A member of the file wins over
  // the credential store: it is only ever written while the store was not in use, so it is the
  // newer value.
  std::optional<std::string> get(std::string_view key);
  // The same read for callers that act on a missing secret: it never unlocks the credential
  // store and tells no answer (failed, locked, silent, not there) from certainly no entry.
  Lookup lookup(std::string_view key);
  // Error (write_failed) only when the file had to be written and could not be.
  std::expected<void, std::string> set(std::string_view key, std::string_view value);
  // Best effort, from both places.
  void remove(std::string_view key);

  // The detail of the standing warning; none until the store fell back to the file.
  std::optional<std::string> warning() const { return warning_; }
  bool file_only() const { return file_only_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& file() const { return file_.path(); }
  const std::string& dir_hash() const { return dir_hash_; }
  // The credential-store account of a key: "<key>/<dir_hash>".
  std::string account(std::string_view key) const;

  static std::string profile_password_key(std::string_view profile_id);
  // The eight hex digits that keep the entries of two data directories apart: the short hash of
  // the directory's canonical path (of the path as given when it has none).
  static std::string data_dir_hash(const std::filesystem::path& data_dir);

 private:
  SecretStore(std::filesystem::path data_dir, std::shared_ptr<Keyring> keyring,
              const StoreOptions& options);

  void fall_back(const std::string& reason);
  // The file's members; a file that cannot be taken in is reported once per store.
  SecretsFileRead read_file();
  // What the file decides without the credential store: its member, or certainly none.
  std::optional<Lookup> settled_by_file(SecretsFileRead& read, const std::string& key) const;
  std::expected<void, std::string> set_in_file(const std::string& key, std::string_view value);
  // Drops the key's member (and tombstone) from the file after the credential store took its
  // value.
  void drop_file_member(const std::string& key);
  // One credential-store call within the time limit; none without a credential store.
  template <class T>
  std::optional<T> ask(std::function<T(Keyring&)> call);

  std::filesystem::path data_dir_;
  std::string dir_hash_;
  std::optional<std::string> warning_;
  std::shared_ptr<Keyring> keyring_;
  bool file_only_ = true;
  // Asked for: the credential store is never called, not even to remove.
  bool file_mode_ = false;
  StoreOptions options_;
  SecretsFile file_;
  bool unreadable_reported_ = false;
};

}  // namespace korvale::secrets
