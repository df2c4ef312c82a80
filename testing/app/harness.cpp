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

CommandsHarness::CommandsHarness(engine::CoreOptions options, Bodies bodies,
                                 std::optional<engine::CoreDeps> engine_deps)
    : data_dir_(dir_ / "engine"), answers_(std::make_shared<Answers>()) {
  app::Shell::Deps deps;
  deps.emitter = std::make_shared<NoEvents>();
  shell = app::Shell::create(std::move(options), dir_ / "logs", std::move(deps)).value();

  auto started = engine::Dudezodazoz::start(engine_options(data_dir_),
                                            engine_deps ? *engine_deps : fakes.deps());
  if (!started) throw std::runtime_error(api::to_string(started.error()));
  real_ = std::move(*started);

  commands::Dispatcher::Deps d;
  d.shell = shell;
  const std::weak_ptr<app::Shell> weak_shell = shell;
  d.core = [this, bodies, weak_shell]() -> app::EngineAccess {
    const auto s = weak_shell.lock();
    if (bodies == Bodies::facade && s) return s->core();
    switch (bodies == Bodies::facade ? Cell::starting : cell.load()) {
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
  if (bodies == Bodies::facade) {
    shell->set_engine(*real_);
  } else {
    body_deps.engine =
        [fake = engine](engine::Dudezodazoz) -> std::shared_ptr<commands::CommandEngine> {
      return fake;
    };
  }
  body_deps.services = services;
  body_deps.file_dialog = dialog;
  commands::register_bodies(*dispatcher_, std::move(body_deps));
}

CommandsHarness::~CommandsHarness() {
  engine->release();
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
