#pragma once
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/backend/backend_client.hpp"
#include "core/role/action.hpp"

namespace korvale::engine {
class Core;
}  // namespace korvale::engine

namespace korvale::engine::flows {

// Changes the user makes while the engine runs: the channel (asked of the service), the gain and
// the input (the service's settings in cloud mode, applied at once in standalone mode).
asio::awaitable<std::expected<void, api::CoreError>> set_channel(std::shared_ptr<Core> self,
                                                                 std::string slug);
asio::awaitable<std::expected<void, api::CoreError>> set_gain_db(std::shared_ptr<Core> self,
                                                                 float gain_db);
asio::awaitable<std::expected<void, api::CoreError>> set_input_device(
    std::shared_ptr<Core> self, std::optional<std::string> device);
// Standalone mode: carries the change's actions out at once under the action lock and answers
// true. Otherwise changes nothing and answers false. Blocking: from a task through
// run_blocking.
std::expected<bool, api::CoreError> apply_locally(Core& core, std::vector<role::Action> change);
// Asks the service for a new desired gain or input (none: unchanged) and applies its answer
// through the role state.
asio::awaitable<std::expected<void, api::CoreError>> post_desired(
    std::shared_ptr<Core> self, std::optional<float> gain_db,
    std::optional<backend::InputChange> input);

}  // namespace korvale::engine::flows
