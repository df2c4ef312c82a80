#pragma once
#include <asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/connection_check.hpp"
#include "core/api/core_error.hpp"
#include "core/api/input_device.hpp"
#include "core/api/login_outcome.hpp"
#include "core/api/mode.hpp"
#include "core/api/server_profile.hpp"
#include "core/api/snapshot.hpp"
#include "core/engine/dudezodazoz.hpp"

namespace korvale::app::commands {

// The operations of the engine facade that the window commands call, one each. The program's is
// the facade itself (wrap_facade); the tests script their own. Any thread; the awaitable ones
// are awaited on the shell's task pool and run on the engine's.
class CommandEngine {
 public:
  template <class T>
  using Result = std::expected<T, api::CoreError>;

  virtual ~CommandEngine() = default;

  virtual api::Snapshot snapshot() = 0;
  virtual void local_stop() = 0;
  virtual Result<void> set_loudness(bool enabled, float target_lufs) = 0;
  virtual void set_manual_title(std::optional<std::string> title) = 0;
  virtual void set_nowplaying_file(std::optional<std::filesystem::path> path) = 0;
  virtual Result<void> set_mode(api::Mode mode) = 0;
  virtual std::vector<api::ServerProfile> list_profiles() = 0;

  // These block: the bodies call them on the pool's blocking threads.
  virtual std::vector<api::InputDeviceInfo> list_input_devices() = 0;
  virtual std::vector<api::InputDeviceInfo> refresh_input_devices() = 0;
  virtual Result<api::ServerProfile> save_profile(api::ServerProfile profile,
                                                  std::optional<std::string> password) = 0;
  virtual Result<void> delete_profile(const std::string& id) = 0;

  virtual asio::awaitable<Result<api::LoginOutcome>> login(std::string username,
                                                           std::string password,
                                                           std::optional<std::string> radio) = 0;
  virtual asio::awaitable<Result<void>> logout() = 0;
  virtual asio::awaitable<Result<void>> go_on_air() = 0;
  virtual asio::awaitable<Result<void>> set_channel(std::string slug) = 0;
  virtual asio::awaitable<Result<void>> set_gain_db(float gain_db) = 0;
  virtual asio::awaitable<Result<void>> set_input_device(std::optional<std::string> device) = 0;
  virtual asio::awaitable<Result<api::ConnectionTest>> test_connection(
      api::ServerProfile profile, std::optional<std::string> password) = 0;
};

// Makes the bodies' view of the engine handle that engine access gave.
using EngineWrap = std::function<std::shared_ptr<CommandEngine>(engine::Dudezodazoz)>;

// The facade itself, kept for as long as the body holds the view.
std::shared_ptr<CommandEngine> wrap_facade(engine::Dudezodazoz engine);

}  // namespace korvale::app::commands
