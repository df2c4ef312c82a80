#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/secrets/keychain_call.hpp"
#include "core/secrets/keyring.hpp"
#include "core/secrets/secret_store.hpp"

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

// The link token across restarts: the engine's secret store under the key "cloud-token"
// (credential-store account "cloud-token/<hash of the data directory>"), with
// "cloud-secrets.json" as its file: the fallback when the credential store fails, the only
// place in file-only mode. The mode is the caller's, never probed; a deletion the credential
// store does not confirm leaves a tombstone. Used from the link's thread only.
class TokenStore {
 public:
  static constexpr std::string_view kTokenKey = "cloud-token";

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

  std::string account() const { return store_.account(kTokenKey); }
  const std::filesystem::path& file() const { return store_.file(); }
  bool file_only() const { return store_.file_only(); }

 private:
  explicit TokenStore(secrets::SecretStore store) : store_(std::move(store)) {}

  // A call changes only what the store remembers of its own reports, never the token's place.
  mutable secrets::SecretStore store_;
};

}  // namespace korvale::cloud
