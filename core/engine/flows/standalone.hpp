#pragma once
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/connection_check.hpp"
#include "core/api/core_error.hpp"
#include "core/api/server_profile.hpp"

namespace korvale::engine {
class Core;
}  // namespace korvale::engine

namespace korvale::engine::flows {

// Turns standalone streaming on and starts a sender per enabled MP3 profile. Takes the action
// lock: never on a "korvale-core" worker.
std::expected<void, api::CoreError> standalone_go_on_air(Core& core);
// While standalone streaming is on, brings the running senders in line with the profiles:
// unchanged ones keep their connection. The caller holds the action lock.
void sync_standalone_sinks(Core& core);
// One source login with the profile (its stored password unless one is given), closed at once.
asio::awaitable<std::expected<api::ConnectionTest, api::CoreError>> test_connection(
    std::shared_ptr<Core> self, api::ServerProfile profile, std::optional<std::string> password);

}  // namespace korvale::engine::flows
