#pragma once
#include <expected>
#include <string>

#include "core/secrets/keyring.hpp"

namespace korvale::secrets {

// The user's credential store through the Secret Service (libsecret): each entry is an item of
// the default collection with the attributes service = "korvale-broadcaster" and account. No
// state of its own; any thread, several at once. A call blocks while the service answers, or
// for good while an unlock prompt waits, which is why the secret store runs it on its own thread.
class OsKeyring final : public Keyring {
 public:
  KrResult get(const std::string& account) override;
  KrResult find(const std::string& account) override;
  std::expected<void, std::string> set(const std::string& account,
                                       const std::string& value) override;
  std::expected<void, std::string> remove(const std::string& account) override;
};

}  // namespace korvale::secrets
