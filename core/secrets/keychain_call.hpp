#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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

}  // namespace korvale::secrets
