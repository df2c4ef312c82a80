#pragma once
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/bodies.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/shell/shell.hpp"
#include "core/engine/kernel/enumerator.hpp"
#include "core/log/log.hpp"
#include "testing/app/fake_shell_services.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::testkit {

// The state of the engine cell as the commands see it.
enum class Cell { starting, failed, up };

// The input listing of the engine's fakes, but for the listings with formats (the commands')
// the test makes throw "<what> panicked". The engine's own names-only listings go on. Any
// thread.
class PanickingInputs final : public engine::Enumerator {
 public:
  explicit PanickingInputs(std::shared_ptr<CountingEnumerator> inputs)
      : inputs_(std::move(inputs)) {}

  void panic(std::string what);

  std::vector<api::InputDeviceInfo> enumerate(bool dev_inputs, bool with_formats) override;

 private:
  std::shared_ptr<CountingEnumerator> inputs_;
  mutable std::mutex mutex_;
  std::optional<std::string> panic_;
};

// The window commands with their bodies over the scripted services and file dialog, on a real
// shell and its task pool, and a real engine through its facade: on `fakes` (the input listing
// as `inputs` hands it on) and the broadcasting
// service `service`, or on the given neighbours. The dispatcher's engine access follows `cell`;
// while up it gives the running engine. One test thread drives it.
class CommandsHarness {
 public:
  static constexpr std::string_view kStartError = R"({"code":"storage","detail":"disk full"})";

  explicit CommandsHarness(engine::CoreOptions options = {},
                           std::optional<engine::CoreDeps> engine_deps = std::nullopt,
                           std::optional<engine::Timing> timing = std::nullopt);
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
  std::shared_ptr<FakeShellServices> services = std::make_shared<FakeShellServices>();
  std::shared_ptr<FakeFileDialog> dialog = std::make_shared<FakeFileDialog>();
  std::shared_ptr<app::Shell> shell;
  EngineFakes fakes = make_engine_fakes();
  std::unique_ptr<FakeService> service = FakeService::start();
  std::shared_ptr<PanickingInputs> inputs;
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
