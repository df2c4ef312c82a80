#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/engine/kernel/locks.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/util/lock.hpp"
#include "core/util/thread_annotations.hpp"

namespace korvale::engine {

// The engine's secret store behind the secrets lock. One call may wait for the credential store
// for its whole time limit: from an engine task only inside a blocking section, and never under
// the state or sinks lock.
class Secrets {
 public:
  explicit Secrets(secrets::SecretStore store) : store_(std::move(store)) {}

  // Runs `f` on the store under the secrets lock.
  template <class F>
  decltype(auto) with(F&& f) {
    auto guard = util::lock(mutex_);
    return std::forward<F>(f)(store_);
  }

  // The outcome of a write with a copy of the store's standing warning after it.
  struct Write {
    std::expected<void, std::string> result;
    std::optional<std::string> warning;
  };
  Write set(std::string_view key, std::string_view value) {
    auto guard = util::lock(mutex_);
    auto result = store_.set(key, value);
    return Write{std::move(result), store_.warning()};
  }

 private:
  SecretsMutex mutex_;
  secrets::SecretStore store_ GUARDED_BY(mutex_);
};

}  // namespace korvale::engine
