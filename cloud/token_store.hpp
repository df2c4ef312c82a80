#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/token_file.hpp"
#include "core/secrets/keychain_call.hpp"
#include "core/secrets/keyring.hpp"

namespace korvale::cloud {

// The answer of a token lookup. Missing only when there is certainly no token: a store that
// failed, was locked, stayed silent or could not be asked is NoAnswer.
struct Kr {
  enum class Kind : std::uint8_t { Found, Missing, NoAnswer };

  Kind kind = Kind::Missing;
  std::string token;  // Found only

  static Kr found(std::string token) { return {Kind::Found, std::move(token)}; }
  static Kr missing() { return {Kind::Missing, {}}; }
  static Kr no_answer() { return {Kind::NoAnswer, {}}; }
  bool operator==(const Kr&) const = default;
};

// The link token across restarts: in the credential store (service "korvale-broadcaster",
// account "cloud-token/<hash of the data directory>"), with "cloud-secrets.json" as the
// fallback when the store fails and as the only place in file-only mode. Each credential-store
// call runs on its own "keychain" thread and is given up after the limit. Used from the link's
// thread only.
class TokenStore {
 public:
  static constexpr std::string_view kTokenKey = "cloud-token";
  static constexpr std::string_view kTombstoneKey = "deleted/cloud-token";

  static TokenStore open(const std::filesystem::path& data_dir, bool file_only,
                         std::shared_ptr<secrets::Keyring> keyring,
                         std::chrono::milliseconds limit = secrets::kKeychainTimeout);

  Kr lookup() const;
  std::optional<std::string> get() const;
  // "writing {path}: {error}" when the token had to go to the file and could not.
  std::expected<void, std::string> set(const std::string& token) const;
  // Best effort; failures are logged. A deletion the store does not confirm leaves a tombstone
  // in the file, so that the old token never comes back.
  void remove() const;

  const std::string& account() const { return account_; }
  const std::filesystem::path& file() const { return file_.path(); }
  bool file_only() const { return file_only_; }

 private:
  TokenStore(TokenFile file, std::string account, bool file_only,
             std::shared_ptr<secrets::Keyring> keyring, std::chrono::milliseconds limit)
      : file_(std::move(file)),
        account_(std::move(account)),
        file_only_(file_only),
        keyring_(std::move(keyring)),
        limit_(limit) {}

  TokenFile file_;
  std::string account_;
  bool file_only_;
  std::shared_ptr<secrets::Keyring> keyring_;
  std::chrono::milliseconds limit_;
};

}  // namespace korvale::cloud
