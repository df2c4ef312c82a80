/*
 * Lets command bodies reach the engine through the CommandEngine interface. wrap_facade moves an
 * engine handle into a FacadeEngine, whose methods pass each call straight on and return the
 * engine's result or awaitable unchanged. No check, lock or log is added on the way, so a refusal
 * is whatever the engine answers. The handle is the only state.
 */
#include "app/commands/command_engine.hpp"

#include <utility>

namespace korvale::app::commands {
namespace {

class FacadeEngine final : public CommandEngine {
 public:
  explicit FacadeEngine(engine::Dudezodazoz engine) : engine_(std::move(engine)) {}

  api::Snapshot snapshot() override { return engine_.snapshot(); }
  void local_stop() override { engine_.local_stop(); }
  Result<void> set_loudness(bool enabled, float target_lufs) override {
    return engine_.set_loudness(enabled, target_lufs);
  }
  void set_manual_title(std::optional<std::string> title) override {
    engine_.set_manual_title(std::move(title));
  }
  void set_nowplaying_file(std::optional<std::filesystem::path> path) override {
    engine_.set_nowplaying_file(std::move(path));
  }
  Result<void> set_mode(api::Mode mode) override { return engine_.set_mode(mode); }
  std::vector<api::ServerProfile> list_profiles() override { return engine_.list_profiles(); }
  std::vector<api::InputDeviceInfo> list_input_devices() override {
    return engine_.list_input_devices();
  }
  std::vector<api::InputDeviceInfo> refresh_input_devices() override {
    return engine_.refresh_input_devices();
  }
  Result<api::ServerProfile> save_profile(api::ServerProfile profile,
                                          std::optional<std::string> password) override {
    return engine_.save_profile(std::move(profile), std::move(password));
  }
  Result<void> delete_profile(const std::string& id) override { return engine_.delete_profile(id); }

  // The facade's coroutines copy their arguments; the view lives while the body awaits.
  asio::awaitable<Result<api::LoginOutcome>> login(std::string username, std::string password,
                                                   std::optional<std::string> radio) override {
    // This wrapper and the ones below are plain functions, not coroutines: they return the
    // facade's awaitable without waiting for it. Their parameters may be gone before that
    // awaitable first runs, so whatever it needs must have been moved or copied into it by then.
    return engine_.login(std::move(username), std::move(password), std::move(radio));
  }
  asio::awaitable<Result<void>> logout() override { return engine_.logout(); }
  asio::awaitable<Result<void>> go_on_air() override { return engine_.go_on_air(); }
  asio::awaitable<Result<void>> set_channel(std::string slug) override {
    return engine_.set_channel(std::move(slug));
  }
  asio::awaitable<Result<void>> set_gain_db(float gain_db) override {
    return engine_.set_gain_db(gain_db);
  }
  asio::awaitable<Result<void>> set_input_device(std::optional<std::string> device) override {
    return engine_.set_input_device(std::move(device));
  }
  asio::awaitable<Result<api::ConnectionTest>> test_connection(
      api::ServerProfile profile, std::optional<std::string> password) override {
    return engine_.test_connection(std::move(profile), std::move(password));
  }

 private:
  // Held by value, so the handle lives until the last shared pointer to this view is dropped.
  engine::Dudezodazoz engine_;
};

}  // namespace

// Makes a new view for each call; two views share nothing here beyond what their handles share.
std::shared_ptr<CommandEngine> wrap_facade(engine::Dudezodazoz engine) {
  return std::make_shared<FacadeEngine>(std::move(engine));
}

}  // namespace korvale::app::commands
