#include "testing/app/fake_command_engine.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "core/runtime/completion.hpp"

namespace korvale::testkit {
namespace {

std::string text_or(const std::optional<std::string>& text, std::string_view none) {
  return text ? *text : std::string(none);
}

}  // namespace

void FakeCommandEngine::refuse(const std::string& op, api::CoreError error) {
  std::lock_guard lock(mutex_);
  scripts_.insert_or_assign(op, Script{Kind::refuse, std::move(error)});
}

void FakeCommandEngine::lose(const std::string& op) {
  std::lock_guard lock(mutex_);
  const runtime::TaskFailure failure{runtime::panicked("the engine task was lost")};
  scripts_.insert_or_assign(
      op, Script{Kind::lose, api::CoreError(api::CoreError::Code::Other, failure.message())});
}

void FakeCommandEngine::panic(const std::string& op) {
  std::lock_guard lock(mutex_);
  scripts_.insert_or_assign(op, Script{Kind::panic, {}});
}

void FakeCommandEngine::hold(const std::string& op) {
  std::lock_guard lock(mutex_);
  scripts_.insert_or_assign(op, Script{Kind::hold, {}});
}

void FakeCommandEngine::release() { released_->stop(); }

std::vector<FakeCommandEngine::Call> FakeCommandEngine::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeCommandEngine::ops() const {
  std::vector<std::string> out;
  for (const auto& c : calls()) out.push_back(c.op);
  return out;
}

std::vector<std::optional<std::string>> FakeCommandEngine::passwords() const {
  std::lock_guard lock(mutex_);
  return passwords_;
}

std::optional<api::CoreError> FakeCommandEngine::record(
    std::string op, std::vector<std::string> args,
    std::optional<std::optional<std::string>> password) {
  std::lock_guard lock(mutex_);
  if (password) {
    passwords_.push_back(*password);
    args.emplace_back(*password ? "<password>" : "<no password>");
  }
  calls_.push_back({op, std::move(args)});
  const auto it = scripts_.find(op);
  if (it == scripts_.end()) return std::nullopt;
  switch (it->second.kind) {
    case Kind::refuse:
    case Kind::lose:
      return it->second.error;
    case Kind::panic:
      throw std::runtime_error(fmt::format("{} panicked", op));
    case Kind::hold:
      return std::nullopt;
  }
  return std::nullopt;
}

bool FakeCommandEngine::held(const std::string& op) const {
  std::lock_guard lock(mutex_);
  const auto it = scripts_.find(op);
  return it != scripts_.end() && it->second.kind == Kind::hold;
}

api::Snapshot FakeCommandEngine::snapshot() {
  record("snapshot", {});
  return snapshot_value;
}

void FakeCommandEngine::local_stop() { record("local_stop", {}); }

FakeCommandEngine::Result<void> FakeCommandEngine::set_loudness(bool enabled, float target_lufs) {
  if (auto e = record("set_loudness", {fmt::format("{}", enabled), fmt::format("{}", target_lufs)}))
    return std::unexpected(*e);
  return {};
}

void FakeCommandEngine::set_manual_title(std::optional<std::string> title) {
  record("set_manual_title", {text_or(title, "<none>")});
}

void FakeCommandEngine::set_nowplaying_file(std::optional<std::filesystem::path> path) {
  record("set_nowplaying_file", {path ? path->string() : "<none>"});
}

FakeCommandEngine::Result<void> FakeCommandEngine::set_mode(api::Mode mode) {
  if (auto e = record("set_mode", {std::string(api::log_name(mode))})) return std::unexpected(*e);
  return {};
}

std::vector<api::ServerProfile> FakeCommandEngine::list_profiles() {
  record("list_profiles", {});
  return profiles;
}

std::vector<api::InputDeviceInfo> FakeCommandEngine::list_input_devices() {
  record("list_input_devices", {});
  return devices;
}

std::vector<api::InputDeviceInfo> FakeCommandEngine::refresh_input_devices() {
  record("refresh_input_devices", {});
  return devices;
}

FakeCommandEngine::Result<api::ServerProfile> FakeCommandEngine::save_profile(
    api::ServerProfile profile, std::optional<std::string> password) {
  if (auto e = record("save_profile", {profile.id, profile.name}, password)) {
    return std::unexpected(*e);
  }
  if (profile.id.empty()) profile.id = "new-profile-id";
  return profile;
}

FakeCommandEngine::Result<void> FakeCommandEngine::delete_profile(const std::string& id) {
  if (auto e = record("delete_profile", {id})) return std::unexpected(*e);
  return {};
}

asio::awaitable<FakeCommandEngine::Result<api::LoginOutcome>> FakeCommandEngine::login(
    std::string username, std::string password, std::optional<std::string> radio) {
  auto refused = record("login", {username, text_or(radio, "<none>")}, password);
  if (held("login")) co_await released_->wait();
  if (refused) co_return std::unexpected(*refused);
  co_return login_value;
}

asio::awaitable<FakeCommandEngine::Result<void>> FakeCommandEngine::logout() {
  auto refused = record("logout", {});
  if (held("logout")) co_await released_->wait();
  if (refused) co_return std::unexpected(*refused);
  co_return Result<void>{};
}

asio::awaitable<FakeCommandEngine::Result<void>> FakeCommandEngine::go_on_air() {
  auto refused = record("go_on_air", {});
  if (held("go_on_air")) co_await released_->wait();
  if (refused) co_return std::unexpected(*refused);
  co_return Result<void>{};
}

asio::awaitable<FakeCommandEngine::Result<void>> FakeCommandEngine::set_channel(std::string slug) {
  auto refused = record("set_channel", {slug});
  if (held("set_channel")) co_await released_->wait();
  if (refused) co_return std::unexpected(*refused);
  co_return Result<void>{};
}

asio::awaitable<FakeCommandEngine::Result<void>> FakeCommandEngine::set_gain_db(float gain_db) {
  auto refused = record("set_gain_db", {fmt::format("{}", gain_db)});
  if (held("set_gain_db")) co_await released_->wait();
  if (refused) co_return std::unexpected(*refused);
  co_return Result<void>{};
}

asio::awaitable<FakeCommandEngine::Result<void>> FakeCommandEngine::set_input_device(
    std::optional<std::string> device) {
  auto refused = record("set_input_device", {text_or(device, "<none>")});
  if (held("set_input_device")) co_await released_->wait();
  if (refused) co_return std::unexpected(*refused);
  co_return Result<void>{};
}

asio::awaitable<FakeCommandEngine::Result<api::ConnectionTest>> FakeCommandEngine::test_connection(
    api::ServerProfile profile, std::optional<std::string> password) {
  auto refused = record("test_connection", {profile.id, profile.name}, password);
  if (held("test_connection")) co_await released_->wait();
  if (refused) co_return std::unexpected(*refused);
  co_return connection_value;
}

}  // namespace korvale::testkit
