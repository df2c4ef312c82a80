#pragma once
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/api/login_outcome.hpp"
#include "core/api/radio_ref.hpp"

namespace korvale::engine {
class Core;
}  // namespace korvale::engine

namespace korvale::engine::flows {

// Logs the device in to the service, then fetches its configuration.
asio::awaitable<std::expected<api::LoginOutcome, api::CoreError>> login(
    std::shared_ptr<Core> self, std::string username, std::string password,
    std::optional<std::string> radio);
// Revokes the token at the service (when it answers) and forgets the identity locally.
asio::awaitable<std::expected<void, api::CoreError>> logout(std::shared_ptr<Core> self);
// Installs a new device identity under the action lock; blocking (secret store). The new
// login generation, or `on_air` / `storage`.
std::expected<std::uint64_t, api::CoreError> replace_identity(Core& core, std::string device_id,
                                                              std::string token,
                                                              api::RadioRef radio);
// The local part of a logout, under the action lock; blocking (secret store). `remembered`
// becomes the shown error. Fails only once the engine is stopping.
std::expected<void, api::CoreError> forget_locally(Core& core,
                                                   std::optional<api::CoreError> remembered);

}  // namespace korvale::engine::flows
