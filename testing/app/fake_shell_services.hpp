#pragma once
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/file_dialog.hpp"
#include "app/commands/shell_services.hpp"

namespace korvale::testkit {

// A record the test writes as JSON text, answered as it reads (its keys in text order).
app::commands::Result json_result(std::string_view text);

// The desktop shell's services as the shell commands see them: answers set by the test, every
// call recorded by the service's method name. Any thread.
class FakeShellServices final : public app::commands::ShellServices {
 public:
  // The answers; a test sets them before the call.
  std::expected<bool, app::CommandError> autostart = false;
  std::expected<void, app::CommandError> autostart_set;
  bool tray = true;
  bool telemetry = false;
  app::commands::Outcome check_answer;
  app::commands::Result kept_notice;
  std::expected<void, app::CommandError> open_answer;
  app::commands::Outcome update_answer;
  app::commands::Outcome install_answer;
  app::commands::Result usage_status = json_result(R"({"available":true,"consent":null})");
  std::expected<void, app::CommandError> usage_answer;

  std::vector<std::string> calls() const;

  std::expected<bool, app::CommandError> autostart_enabled() override;
  std::expected<void, app::CommandError> set_autostart(bool enabled) override;
  bool tray_created() override;
  bool telemetry_enabled() override;
  void request_quit() override;
  void relabel() override;
  asio::awaitable<app::commands::Outcome> check_release() override;
  app::commands::Result get_release_notice() override;
  std::expected<void, app::CommandError> open_release_page(std::string url) override;
  asio::awaitable<app::commands::Outcome> check_update() override;
  asio::awaitable<app::commands::Outcome> install_update() override;
  app::commands::Result usage_stats_status() override;
  std::expected<void, app::CommandError> set_usage_stats(bool consent) override;

 private:
  void record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Answers each dialog at once from a queue the test fills, and keeps the texts each was opened
// with; a dialog with nothing queued is a failed job (its promise dropped). Any thread.
class FakeFileDialog final : public app::commands::FileDialog {
 public:
  void push_path(std::string path) { push(std::move(path)); }
  void push_cancel() { push(std::nullopt); }
  std::vector<app::commands::FilePickTexts> opened() const;

  void open(app::commands::FilePickTexts texts,
            runtime::Promise<app::commands::FilePick> answer) override;

 private:
  void push(app::commands::FilePick answer);

  mutable std::mutex mutex_;
  std::deque<app::commands::FilePick> answers_;
  std::vector<app::commands::FilePickTexts> opened_;
};

}  // namespace korvale::testkit
