#include "testing/app/fake_shell_services.hpp"

#include <fmt/format.h>

#include "core/json/parse.hpp"

namespace korvale::testkit {

namespace commands = app::commands;

commands::Result json_result(std::string_view text) { return json::parse(text).value(); }

std::vector<std::string> FakeShellServices::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeShellServices::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::expected<bool, app::CommandError> FakeShellServices::autostart_enabled() {
  record("autostart_enabled");
  return autostart;
}

std::expected<void, app::CommandError> FakeShellServices::set_autostart(bool enabled) {
  record(fmt::format("set_autostart {}", enabled));
  return autostart_set;
}

bool FakeShellServices::tray_created() {
  record("tray_created");
  return tray;
}

bool FakeShellServices::telemetry_enabled() {
  record("telemetry_enabled");
  return telemetry;
}

void FakeShellServices::request_quit() { record("request_quit"); }

void FakeShellServices::relabel() { record("relabel"); }

asio::awaitable<commands::Outcome> FakeShellServices::check_release() {
  record("check_release");
  co_return check_answer;
}

commands::Result FakeShellServices::get_release_notice() {
  record("get_release_notice");
  return kept_notice;
}

std::expected<void, app::CommandError> FakeShellServices::open_release_page(std::string url) {
  record("open_release_page " + url);
  return open_answer;
}

asio::awaitable<commands::Outcome> FakeShellServices::check_update() {
  record("check_update");
  co_return update_answer;
}

asio::awaitable<commands::Outcome> FakeShellServices::install_update() {
  record("install_update");
  co_return install_answer;
}

commands::Result FakeShellServices::usage_stats_status() {
  record("usage_stats_status");
  return usage_status;
}

std::expected<void, app::CommandError> FakeShellServices::set_usage_stats(bool consent) {
  record(fmt::format("set_usage_stats {}", consent));
  return usage_answer;
}

void FakeFileDialog::push(commands::FilePick answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<commands::FilePickTexts> FakeFileDialog::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void FakeFileDialog::open(commands::FilePickTexts texts,
                          runtime::Promise<commands::FilePick> answer) {
  std::optional<commands::FilePick> next;
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(std::move(texts));
    if (!answers_.empty()) {
      next = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  if (next) answer.answer(std::move(*next));
}

}  // namespace korvale::testkit
