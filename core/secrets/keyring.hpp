#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace korvale::secrets {

inline constexpr std::string_view kLocked = "the entry is locked";

// A credential-store entry and its value.
struct KrFound {
  std::string value;
};
// The store holds no entry for the account.
struct KrMissing {};
// The store failed; its own error text.
struct KrFailed {
  std::string error;
};
using KrResult = std::variant<KrFound, KrMissing, KrFailed>;

// One credential store, entries addressed by account name. A call may block, even for good (a
// locked store, no Secret Service): the secret store runs each call on its own "keychain"
// thread and gives up after a time limit, which is its "no answer". A given-up call may still
// run on later, so an implementation is held by shared reference and takes calls from several
// threads at once.
class Keyring {
 public:
  virtual ~Keyring() = default;

  virtual KrResult get(const std::string& account) = 0;
  // The same read, but it never unlocks: an entry that exists only in a locked collection is
  // KrFailed (kLocked), never KrMissing. For callers that act on a missing entry (a locked
  // store must not look empty to them).
  virtual KrResult find(const std::string& account) = 0;
  // Failure: the store's error text.
  virtual std::expected<void, std::string> set(const std::string& account,
                                               const std::string& value) = 0;
  // An entry that does not exist counts as removed.
  virtual std::expected<void, std::string> remove(const std::string& account) = 0;
};

}  // namespace korvale::secrets
