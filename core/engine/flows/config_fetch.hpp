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
#include "core/engine/kernel/state.hpp"

namespace korvale::engine {
class Core;
}  // namespace korvale::engine

namespace korvale::engine::flows {

// Fetches the device configuration for the login `login_generation` and takes it over, or
// settles a not-modified reply; a reply of an older login or channel is dropped (success).
asio::awaitable<std::expected<void, api::CoreError>> fetch_config(std::shared_ptr<Core> self,
                                                                  std::string token,
                                                                  std::uint64_t login_generation);
// Blocking (secret store, action lock). False when a generation changed meanwhile.
bool apply_config(Core& core, backend::DeviceConfig config, std::uint64_t login_generation,
                  std::uint64_t channel_generation);
bool settle_config(Core& core, std::uint64_t login_generation, std::uint64_t channel_generation);
// Under the caller's state lock: the configuration names `channel` (its slug, or none). A
// pending channel it does not confirm comes back for the caller to log after the lock.
struct ChannelMismatch {
  std::string asked;
  std::string got;
};
std::optional<ChannelMismatch> confirm_config(State& state,
                                              const std::optional<std::string>& channel);

}  // namespace korvale::engine::flows
