// The updater's reservation: no going on air while a new version is installed.
#include "core/engine/flows/maintenance.hpp"
#include "core/engine/kernel/action_result.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/maintenance_guard.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {

using api::CoreError;
using Code = CoreError::Code;

// Gives up the reservation this guard already holds before taking over the other one, so the old
// one does not stay set with no guard left to end it.
MaintenanceGuard& MaintenanceGuard::operator=(MaintenanceGuard&& other) noexcept {
  // Without this test, assigning a guard to itself would end its own reservation.
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

MaintenanceGuard::~MaintenanceGuard() { release(); }

void MaintenanceGuard::release() {
  // core_ is emptied before the call, so a second release, or the destructor after a move, finds
  // null and does nothing.
  if (auto core = std::exchange(core_, nullptr)) flows::release_maintenance(*core);
}

namespace flows {

std::expected<MaintenanceGuard, CoreError> reserve_maintenance(std::shared_ptr<Core> self) {
  Core& core = *self;
  return flatten(core.with_action([&]() -> std::expected<MaintenanceGuard, CoreError> {
    auto refused = core.with_state([](State& s) -> std::optional<CoreError> {
      // Both tests and the setting of the flag share one hold of the state lock, so two callers
      // cannot both find it free.
      if (s.busy()) return CoreError(Code::OnAir);
      if (s.maintenance) return CoreError(Code::Maintenance);
      s.maintenance = true;
      ++s.persisted.role_state.local_action_seq;
      return std::nullopt;
    });
    if (refused) return std::unexpected(std::move(*refused));
    log::info("core", "maintenance reservation taken (going on air deferred)");
    core.mark_dirty();
    return MaintenanceGuard(self);
  }));
}

void release_maintenance(Core& core) {
  // The flag is cleared before the wake-up, so whoever wakes finds going on air possible again.
  core.with_state([](State& s) { s.maintenance = false; });
  log::info("core", "maintenance reservation released");
  core.wake()->notify();
  core.mark_dirty();
}

}  // namespace flows
}  // namespace korvale::engine
