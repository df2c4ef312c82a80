#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/secrets/keychain_call.hpp"
#include "core/secrets/keyring.hpp"
#include "core/secrets/secrets_file.hpp"

namespace korvale::secrets {

// The engine's secrets (device token, source password, profile passwords): kept in the
// credential store, or in "secrets.json" of the data directory when the user asks for the file
// or the credential store does not work. Never fails the engine: every problem ends in file
// storage with a standing warning, or in a missing secret. Not thread-safe: the engine holds it
// under its secrets lock and calls it from blocking sections, since one call may wait for the
// credential store for the whole time limit and then do file I/O.
class SecretStore {
 public:
  static constexpr std::string_view kService = "korvale-broadcaster";
  static constexpr std::string_view kModeVar = "KORVALE_BROADCASTER_SECRETS";
  static constexpr std::string_view kProbeKey = "probe";

  // Decides where secrets go: the file when kModeVar is exactly "file", otherwise the
  // credential store if a probe read of it answers within `keychain_timeout`.
  static SecretStore open(const std::filesystem::path& data_dir, std::shared_ptr<Keyring> keyring,
                          std::chrono::milliseconds keychain_timeout = kKeychainTimeout);
  SecretStore(SecretStore&&) = default;
  SecretStore& operator=(SecretStore&&) = default;
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // The secret, or none when it is nowhere or cannot be read. A member of the file wins over
  // the credential store: it is only ever written while the store was not in use, so it is the
  // newer value.
  std::optional<std::string> get(std::string_view key);
  // Error "writing secrets file: {}" only when the file had to be written and could not be.
  std::expected<void, std::string> set(std::string_view key, std::string_view value);
  // Best effort, from both places.
  void remove(std::string_view key);

  // The detail of the standing warning; none until the store fell back to the file.
  std::optional<std::string> warning() const { return warning_; }
  bool file_only() const { return file_only_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::string& dir_hash() const { return dir_hash_; }
  // The credential-store account of a key: "<key>/<dir_hash>".
  std::string account(std::string_view key) const;

  static std::string profile_password_key(std::string_view profile_id);
  // The eight hex digits that keep the entries of two data directories apart: the short hash of
  // the directory's canonical path (of the path as given when it has none).
  static std::string data_dir_hash(const std::filesystem::path& data_dir);

 private:
  SecretStore(std::filesystem::path data_dir, std::string dir_hash,
              std::shared_ptr<Keyring> keyring, std::chrono::milliseconds keychain_timeout);

  void fall_back(const std::string& reason);
  // The file's members; a file that cannot be taken in is reported once per store.
  SecretsFileRead read_file();
  std::expected<void, std::string> set_in_file(const std::string& key, std::string_view value);
  // Drops the key's member from the file after the credential store took its value.
  void drop_file_member(const std::string& key);

  std::filesystem::path data_dir_;
  std::string dir_hash_;
  std::optional<std::string> warning_;
  std::shared_ptr<Keyring> keyring_;
  bool file_only_ = true;
  // Asked for by the user: the credential store is never called, not even to remove.
  bool file_mode_ = false;
  std::chrono::milliseconds keychain_timeout_;
  SecretsFile file_;
  bool unreadable_reported_ = false;
};

}  // namespace korvale::secrets
