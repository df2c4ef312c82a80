#include "testing/app/harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "app/base/command_error.hpp"
#include "core/api/core_error.hpp"
#include "core/json/parse.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"

namespace korvale::testkit {

namespace commands = app::commands;

struct CommandsHarness::Answers {
  mutable std::mutex mutex;
  std::vector<std::optional<commands::Answer>> outcomes;
};

namespace {

// Emits nothing: the commands under test send no events.
class NoEvents final : public app::Emitter {
 public:
  void emit(std::string_view, std::string) override {}
};

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error(v.error().message);
  return *v;
}

}  // namespace

void PanickingInputs::panic(std::string what) {
  std::lock_guard lock(mutex_);
  panic_ = std::move(what);
}

std::vector<api::InputDeviceInfo> PanickingInputs::enumerate(bool dev_inputs, bool with_formats) {
  {
    std::lock_guard lock(mutex_);
    if (panic_ && with_formats) throw std::runtime_error(fmt::format("{} panicked", *panic_));
  }
  return inputs_->enumerate(dev_inputs, with_formats);
}

CommandsHarness::CommandsHarness(engine::CoreOptions options,
                                 std::optional<engine::CoreDeps> engine_deps,
                                 std::optional<engine::Timing> timing)
    : inputs(std::make_shared<PanickingInputs>(fakes.inputs)),
      data_dir_(dir_ / "engine"),
      answers_(std::make_shared<Answers>()) {
  app::Shell::Deps deps;
  deps.emitter = std::make_shared<NoEvents>();
  shell = app::Shell::create(std::move(options), dir_ / "logs", std::move(deps)).value();

  auto engine_opts = engine_options(data_dir_);
  engine_opts.backend_url = service->url();
  auto neighbours = fakes.deps();
  neighbours.enumerator = inputs;
  if (timing) neighbours.timing = *timing;
  auto started =
      engine::Dudezodazoz::start(std::move(engine_opts), engine_deps ? *engine_deps : neighbours);
  if (!started) throw std::runtime_error(api::to_string(started.error()));
  real_ = std::move(*started);

  commands::Dispatcher::Deps d;
  d.shell = shell;
  d.core = [this]() -> app::EngineAccess {
    switch (cell.load()) {
      case Cell::starting:
        return std::unexpected(
            app::shell_error("core_unavailable", "the audio core is still starting"));
      case Cell::failed:
        return std::unexpected(app::shell_error("storage", "disk full"));
      case Cell::up:
        break;
    }
    return *real_;
  };
  d.spawn = [pool = shell->tasks()](asio::awaitable<void> task) {
    return pool.spawn(std::move(task));
  };
  dispatcher_ = std::make_unique<commands::Dispatcher>(std::move(d));
  commands::BodyDeps body_deps;
  body_deps.shell = shell;
  body_deps.services = services;
  body_deps.file_dialog = dialog;
  commands::register_bodies(*dispatcher_, std::move(body_deps));
}

CommandsHarness::~CommandsHarness() {
  // Held replies of the service go first, so that every engine call can end.
  service.reset();
  // Every call has its answer before what the tasks use goes away.
  eventually([&] {
    std::lock_guard lock(answers_->mutex);
    return std::ranges::all_of(answers_->outcomes, [](const auto& o) { return o.has_value(); });
  });
  // The pool ends with the last hold on the shell, before the engine its tasks may hold stops.
  dispatcher_.reset();
  shell.reset();
  if (real_) real_->shutdown();
}

std::size_t CommandsHarness::send(std::string_view name, std::string_view args_json) {
  std::size_t slot;
  {
    std::lock_guard lock(answers_->mutex);
    slot = answers_->outcomes.size();
    answers_->outcomes.emplace_back();
  }
  commands::Reply reply([answers = answers_, slot](commands::Answer o) {
    std::lock_guard lock(answers->mutex);
    answers->outcomes[slot] = std::move(o);
  });
  dispatcher_->dispatch(name, parse(args_json), std::move(reply));
  return slot;
}

std::optional<commands::Answer> CommandsHarness::answer(std::size_t i) const {
  std::lock_guard lock(answers_->mutex);
  return answers_->outcomes.at(i);
}

commands::Answer CommandsHarness::wait(std::size_t i) const {
  if (!eventually([&] { return answer(i).has_value(); })) {
    ADD_FAILURE() << "no answer to call " << i;
    return std::unexpected(std::string("no answer"));
  }
  return *answer(i);
}

commands::Answer CommandsHarness::call(std::string_view name, std::string_view args_json) {
  return wait(send(name, args_json));
}

std::vector<std::string> CommandsHarness::lines() const {
  std::vector<std::string> out;
  for (const auto& e : log_.entries()) {
    if (e.target != "app::commands" && e.target != "ui") continue;
    out.push_back(fmt::format("{} {}", log::level_name(e.level), e.message));
  }
  return out;
}

}  // namespace korvale::testkit
