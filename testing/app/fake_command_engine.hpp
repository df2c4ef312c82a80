#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command_engine.hpp"
#include "core/runtime/notify.hpp"

namespace korvale::testkit {

// The engine as the window commands see it, scripted per operation: each call is recorded
// (operation and arguments, a password only as "<password>" so that a test can ask where it
// went), then answers the scripted value, a refusal, a lost task ("core task failed: …", as the
// facade answers it), a panic of a blocking job, or, when held, waits until released. Any
// thread.
class FakeCommandEngine final : public app::commands::CommandEngine {
 public:
  struct Call {
    std::string op;
    std::vector<std::string> args;
  };

  // Scripts one operation by the name of its method.
  void refuse(const std::string& op, api::CoreError error);
  void lose(const std::string& op);
  void panic(const std::string& op);  // the call throws, as a job that ends abnormally
  void hold(const std::string& op);
  // Lets every held call go on (now or when it comes).
  void release();

  api::Snapshot snapshot_value;
  api::LoginOutcome login_value;
  api::ConnectionTest connection_value;
  std::vector<api::InputDeviceInfo> devices;
  std::vector<api::ServerProfile> profiles;

  std::vector<Call> calls() const;
  std::vector<std::string> ops() const;
  // Every password the engine was handed, in order (nullopt for none).
  std::vector<std::optional<std::string>> passwords() const;

  api::Snapshot snapshot() override;
  void local_stop() override;
  Result<void> set_loudness(bool enabled, float target_lufs) override;
  void set_manual_title(std::optional<std::string> title) override;
  void set_nowplaying_file(std::optional<std::filesystem::path> path) override;
  Result<void> set_mode(api::Mode mode) override;
  std::vector<api::ServerProfile> list_profiles() override;
  std::vector<api::InputDeviceInfo> list_input_devices() override;
  std::vector<api::InputDeviceInfo> refresh_input_devices() override;
  Result<api::ServerProfile> save_profile(api::ServerProfile profile,
                                          std::optional<std::string> password) override;
  Result<void> delete_profile(const std::string& id) override;
  asio::awaitable<Result<api::LoginOutcome>> login(std::string username, std::string password,
                                                   std::optional<std::string> radio) override;
  asio::awaitable<Result<void>> logout() override;
  asio::awaitable<Result<void>> go_on_air() override;
  asio::awaitable<Result<void>> set_channel(std::string slug) override;
  asio::awaitable<Result<void>> set_gain_db(float gain_db) override;
  asio::awaitable<Result<void>> set_input_device(std::optional<std::string> device) override;
  asio::awaitable<Result<api::ConnectionTest>> test_connection(
      api::ServerProfile profile, std::optional<std::string> password) override;

 private:
  enum class Kind { refuse, lose, panic, hold };
  struct Script {
    Kind kind;
    api::CoreError error;
  };

  // Records the call; the refusal or lost task it is scripted for, if any.
  std::optional<api::CoreError> record(std::string op, std::vector<std::string> args,
                                       std::optional<std::optional<std::string>> password = {});
  bool held(const std::string& op) const;

  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<Call> calls_;
  std::vector<std::optional<std::string>> passwords_;
  std::shared_ptr<runtime::Notify> released_ = std::make_shared<runtime::Notify>();
};

}  // namespace korvale::testkit
