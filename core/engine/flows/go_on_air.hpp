#pragma once
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/core_error.hpp"

namespace korvale::engine {
class Core;
}  // namespace korvale::engine

namespace korvale::engine::flows {

// Going on air: in standalone mode at once (standalone_go_on_air); in cloud mode the service
// decides which device of a radio is on air, so the engine asks it first and lets the role
// state act on the answer. When another device still holds the air the request ends
// successfully with the hand-over pending; the heartbeat then completes it.
asio::awaitable<std::expected<void, api::CoreError>> go_on_air(std::shared_ptr<Core> self);

}  // namespace korvale::engine::flows
