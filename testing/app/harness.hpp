#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/bodies.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/shell/shell.hpp"
#include "core/log/log.hpp"
#include "testing/app/fake_command_engine.hpp"
#include "testing/app/fake_shell_services.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::testkit {

// The state of the engine cell as the commands see it.
enum class Cell { starting, failed, up };

// What the bodies call: the scripted engine, or the real facade of the running engine.
enum class Bodies { scripted, facade };

// The window commands with their bodies over the scripted services and file dialog, on a real
// shell and its task pool, and a real engine (on `fakes`, or on the given neighbours).
// Scripted: the dispatcher's engine access follows `cell`, and while up the bodies get `engine`
// in place of the real one. Facade: the engine is in the shell's cell and the bodies call it.
// One test thread drives it.
class CommandsHarness {
 public:
  static constexpr std::string_view kStartError = R"({"code":"storage","detail":"disk full"})";

  explicit CommandsHarness(engine::CoreOptions options = {}, Bodies bodies = Bodies::scripted,
                           std::optional<engine::CoreDeps> engine_deps = std::nullopt);
  ~CommandsHarness();

  // Sends one call and waits for its answer (a failed test, never a hang, when none comes).
  app::commands::Answer call(std::string_view name, std::string_view args_json = "{}");
  // Sends a call without waiting; answer(i) is the i-th sent call's answer once it came.
  std::size_t send(std::string_view name, std::string_view args_json = "{}");
  std::optional<app::commands::Answer> answer(std::size_t i) const;
  app::commands::Answer wait(std::size_t i) const;

  // The commands' own lines (their targets), as "LEVEL text".
  std::vector<std::string> lines() const;
  void clear_lines() { log_.clear(); }
  const LogCapture& log() const { return log_; }

  std::atomic<Cell> cell = Cell::starting;
  std::shared_ptr<FakeCommandEngine> engine = std::make_shared<FakeCommandEngine>();
  std::shared_ptr<FakeShellServices> services = std::make_shared<FakeShellServices>();
  std::shared_ptr<FakeFileDialog> dialog = std::make_shared<FakeFileDialog>();
  std::shared_ptr<app::Shell> shell;
  EngineFakes fakes = make_engine_fakes();
  // The running engine, for what a test checks beside the commands.
  engine::Dudezodazoz& real() { return *real_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  struct Answers;

  LogCapture log_;
  TempDir dir_;
  std::filesystem::path data_dir_;
  std::optional<engine::Dudezodazoz> real_;
  std::shared_ptr<Answers> answers_;
  std::unique_ptr<app::commands::Dispatcher> dispatcher_;
};

}  // namespace korvale::testkit
