#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/secrets/keyring.hpp"
#include "core/util/lock.hpp"
#include "core/util/thread.hpp"

namespace korvale::secrets {

inline constexpr std::chrono::milliseconds kKeychainTimeout{3000};

// Runs one credential-store call on a new detached thread named "keychain" and waits at most
// `limit` for its outcome; none when it did not come in time, the thread could not start or the
// call ended without one. A late outcome is dropped: the thread owns the keyring, the call and
// the slot it answers into, so nothing it touches dies with the caller. Any thread.
template <class T>
std::optional<T> with_timeout(std::shared_ptr<Keyring> keyring, std::function<T(Keyring&)> call,
                              std::chrono::milliseconds limit = kKeychainTimeout) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> outcome;
    bool ended = false;
  };
  // Marks the call ended however the body leaves, so that a throwing call is no answer at once.
  struct EndGuard {
    std::shared_ptr<Slot> slot;
    ~EndGuard() {
      {
        auto guard = util::lock(slot->mutex);
        slot->ended = true;
      }
      slot->done.notify_all();
    }
  };

  auto slot = std::make_shared<Slot>();
  auto thread = util::NamedThread::spawn(
      "keychain", [slot, keyring = std::move(keyring), call = std::move(call)] {
        EndGuard end{slot};
        T outcome = call(*keyring);
        auto guard = util::lock(slot->mutex);
        slot->outcome = std::move(outcome);
      });
  if (!thread) return std::nullopt;
  thread->detach();

  auto guard = util::lock(slot->mutex);
  slot->done.wait_for(guard, limit, [&] { return slot->ended; });
  return std::exchange(slot->outcome, std::nullopt);
}

// What a read learns that must never take a locked or silent store for an empty one: the value,
// certainly no entry, or no answer (the store failed, is locked, stayed silent or could not be
// asked). A plain value.
struct Lookup {
  enum class Kind : std::uint8_t { found, missing, no_answer };
  Kind kind = Kind::missing;
  std::string value;  // found only

  bool operator==(const Lookup&) const = default;
};

// The account's entry by Keyring::find (which never unlocks) within `limit`. Any thread.
inline Lookup lookup_within(std::shared_ptr<Keyring> keyring, const std::string& account,
                            std::chrono::milliseconds limit = kKeychainTimeout) {
  const auto answer = with_timeout<KrResult>(
      std::move(keyring), [account](Keyring& k) { return k.find(account); }, limit);
  if (!answer) return {Lookup::Kind::no_answer, {}};
  if (const auto* found = std::get_if<KrFound>(&*answer)) {
    return {Lookup::Kind::found, found->value};
  }
  if (std::holds_alternative<KrMissing>(*answer)) return {Lookup::Kind::missing, {}};
  return {Lookup::Kind::no_answer, {}};
}

}  // namespace korvale::secrets
