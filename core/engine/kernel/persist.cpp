#include "core/engine/kernel/persist.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/engine/kernel/core.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {
namespace {

constexpr std::string_view kTarget = "core";

// The role fields as they went into the bytes: what the heartbeat may report as saved.
struct Written {
  std::uint64_t applied_rev = 0;
  api::Role role = api::Role::Standby;
  bool local_stop = false;
};

}  // namespace

std::expected<void, api::CoreError> persist(Core& core) { return save_state(core, false); }

std::expected<void, api::CoreError> save_state(Core& core, bool last) {
  Saves& saves = core.saves();
  auto save = util::lock(saves.mutex);
  if (saves.ended) {
    save.unlock();
    log::debug(kTarget, "state not saved: the engine has shut down");
    return {};
  }
  saves.ended = last;
  Written written;
  auto bytes = core.with_state([&](const State& s) {
    const auto& role_state = s.persisted.role_state;
    written = {role_state.applied_rev, role_state.role, role_state.local_stop};
    return s.persisted.to_bytes();
  });
  // Disk time is spent without the state lock, so readers of the state never wait for it.
  std::expected<void, std::error_code> outcome =
      bytes ? state::PersistedState::write(core.options().data_dir, *bytes)
            : std::unexpected(bytes.error());

  bool first_failure = false;
  bool recovered = false;
  std::optional<std::string> failure;
  if (!outcome) failure = outcome.error().message();
  auto error = core.with_state([&](State& s) -> std::optional<api::CoreError> {
    if (!failure) {
      s.saved_applied_rev = written.applied_rev;
      s.saved_role = written.role;
      s.saved_local_stop = written.local_stop;
      recovered = s.persist_failed_at.has_value();
      if (recovered) {
        s.persist_failed_at.reset();
        if (s.last_error && s.last_error->code() == api::CoreError::Code::Storage) {
          s.last_error.reset();
        }
      }
      return std::nullopt;
    }
    first_failure = !s.persist_failed_at;
    s.persist_failed_at = std::chrono::steady_clock::now();
    api::CoreError storage(api::CoreError::Code::Storage,
                           fmt::format("saving the state failed: {}", *failure));
    s.last_error = storage;
    return storage;
  });
  // Logged still under the persist lock, so that the lines of two saves keep their order.
  if (first_failure) log::error(kTarget, "persisting state failed (retrying): {}", *failure);
  if (recovered) log::info(kTarget, "state saved again");
  save.unlock();

  // The heartbeat may now report what it held back while nothing could be saved.
  if (recovered) core.wake()->notify();
  if (error) {
    core.mark_dirty();
    return std::unexpected(std::move(*error));
  }
  if (recovered) core.mark_dirty();
  return {};
}

bool persist_due(const Core& core, State::Instant now) {
  if (core.stopping()) return false;
  return core.with_state([&](const State& s) {
    return s.persist_failed_at && now - *s.persist_failed_at >= core.timing().persist_retry;
  });
}

bool retry_persist(Core& core, State::Instant now) {
  if (!persist_due(core, now)) return false;
  (void)persist(core);
  return true;
}

}  // namespace korvale::engine
