#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/keyring.hpp"

namespace korvale::engine {

inline constexpr std::string_view kSecretsFileName = "secrets.json";
// A secrets file is a handful of short members; anything larger is not ours.
inline constexpr std::size_t kMaxSecretsFileBytes = 1 << 20;
inline constexpr std::string_view kDeviceTokenKey = "device-token";
inline constexpr std::string_view kSourcePasswordKey = "source-password";

// "profile-password/" and the profile id.
std::string profile_password_key(std::string_view profile_id);
// The eight hex digits that keep the credential-store entries of two data directories apart:
// the short hash of the directory's canonical path (of the path as given when it has none).
std::string data_dir_hash(const std::filesystem::path& data_dir);
// The credential-store account of a key: the key, "/" and the directory's hash.
std::string secret_account(std::string_view key, std::string_view dir_hash);

// The engine's secrets as start-up needs them: reads and removals only, each from the credential
// store (when there is one) and from "secrets.json". Each credential-store call runs on its own
// "keychain" thread and is given up after `call_limit`, so a locked store cannot hold start-up.
// It stands where the secret store goes, which also writes and falls back to the file.
// Start-up's thread only.
class StartupSecrets {
 public:
  StartupSecrets(std::filesystem::path data_dir, std::shared_ptr<Keyring> keyring,
                 std::chrono::milliseconds call_limit);

  // The credential store's value, else the file's; none when neither has one.
  std::optional<std::string> get(std::string_view key) const;
  // Best effort, in both places.
  void remove(std::string_view key) const;

 private:
  std::string account(std::string_view key) const { return secret_account(key, dir_hash_); }

  std::filesystem::path data_dir_;
  std::string dir_hash_;
  std::shared_ptr<Keyring> keyring_;
  std::chrono::milliseconds call_limit_;
};

}  // namespace korvale::engine
