#pragma once
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/engine/maintenance_guard.hpp"

namespace korvale::engine {
class Core;
}  // namespace korvale::engine

namespace korvale::engine::flows {

// The updater's reservation: no going on air while a new version is installed. Refused on air
// or while another reservation stands.
std::expected<MaintenanceGuard, api::CoreError> reserve_maintenance(std::shared_ptr<Core> self);
// The end of a maintenance reservation; run by the guard's drop.
void release_maintenance(Core& core);

}  // namespace korvale::engine::flows
