// The engine operations of the facade whose flows this build does not have yet. Each answers
// `other` naming the operation, or "the engine has stopped" once the engine is stopping.
#include <fmt/format.h>

#include "core/engine/core.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {

using api::CoreError;

CoreError Core::not_built(std::string_view operation) const {
  if (stopping()) return stopped_error();
  return CoreError(CoreError::Code::Other,
                   fmt::format("{} is not available in this build", operation));
}

void Core::log_not_built(std::string_view operation) const {
  if (stopping()) return;
  log::warn("core", "{} is not available in this build", operation);
}

asio::awaitable<std::expected<void, CoreError>> Core::go_on_air(std::shared_ptr<Core> self) {
  co_return std::unexpected(self->not_built("go on air"));
}

asio::awaitable<std::expected<void, CoreError>> Core::set_channel(std::shared_ptr<Core> self,
                                                                  std::string) {
  co_return std::unexpected(self->not_built("channel change"));
}

asio::awaitable<std::expected<void, CoreError>> Core::set_gain_db(std::shared_ptr<Core> self,
                                                                  float) {
  co_return std::unexpected(self->not_built("gain change"));
}

asio::awaitable<std::expected<void, CoreError>> Core::set_input_device(std::shared_ptr<Core> self,
                                                                       std::optional<std::string>) {
  co_return std::unexpected(self->not_built("input change"));
}

asio::awaitable<std::expected<api::ConnectionTest, CoreError>> Core::test_connection(
    std::shared_ptr<Core> self, api::ServerProfile, std::optional<std::string>) {
  co_return std::unexpected(self->not_built("connection test"));
}

void Core::local_stop() { log_not_built("local stop"); }

std::expected<api::ServerProfile, CoreError> Core::save_profile(api::ServerProfile,
                                                                std::optional<std::string>) {
  return std::unexpected(not_built("saving a server profile"));
}

std::expected<void, CoreError> Core::delete_profile(const std::string&) {
  return std::unexpected(not_built("deleting a server profile"));
}

std::vector<api::ServerProfile> Core::list_profiles() const {
  return with_state([](const State& s) { return s.persisted.profiles; });
}

std::expected<void, CoreError> Core::set_mode(api::Mode) {
  return std::unexpected(not_built("mode change"));
}

std::expected<void, CoreError> Core::set_loudness(bool, float) {
  return std::unexpected(not_built("loudness change"));
}

void Core::set_manual_title(std::optional<std::string>) { log_not_built("manual title"); }

void Core::set_nowplaying_file(std::optional<std::filesystem::path>) {
  log_not_built("now-playing file");
}

// Without the input cache every call lists afresh.
std::vector<api::InputDeviceInfo> Core::list_input_devices(bool) {
  return enumerator_->enumerate(options_.dev_inputs, true);
}

void Core::pin_input_device(std::optional<std::string>) { log_not_built("input pin"); }

std::expected<MaintenanceGuard, CoreError> Core::reserve_maintenance(std::shared_ptr<Core> self) {
  return std::unexpected(self->not_built("maintenance reservation"));
}

}  // namespace korvale::engine
