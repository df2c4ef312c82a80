#pragma once
#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/commands/args.hpp"
#include "app/commands/reply.hpp"
#include "app/commands/table.hpp"
#include "app/shell/engine_cell.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/json/value.hpp"

namespace korvale::app {
class Shell;
}

namespace korvale::app::commands {

using app::EngineAccess;

// The engine as one call reaches it: engine access, applied once. For a row with engine
// access the dispatcher has applied it before the body, and the body calls the engine through
// `->`; a row whose body applies it itself calls access() after the work it must do first. A
// row without engine access never applies it. Moves with its call; one thread at a time.
class CallEngine {
 public:
  explicit CallEngine(std::function<EngineAccess()> access) : access_(std::move(access)) {}

  // Applies engine access the first time; the same answer after.
  const EngineAccess& access() {
    if (!applied_) applied_.emplace(access_());
    return *applied_;
  }
  // The engine, once access gave it.
  const engine::Dudezodazoz& operator*() const { return applied_->value(); }
  const engine::Dudezodazoz* operator->() const { return &applied_->value(); }

 private:
  std::function<EngineAccess()> access_;
  std::optional<EngineAccess> applied_;
};

// One call as its body gets it: the arguments read, and the engine.
struct Request {
  const CommandSpec* command;
  Args args;
  std::shared_ptr<Shell> shell;
  CallEngine engine;
};

// An inline body runs on the thread that delivers the call; a task body is a coroutine on the
// shell's task pool (its blocking work through the pool's run_blocking). A body that throws
// answers shell "other" with the exception's text. A task body's function only makes the
// coroutine: what it captures is handed to the coroutine as parameters, never captured by one.
using InlineBody = std::function<Outcome(Request&)>;
using TaskBody = std::function<asio::awaitable<Outcome>(Request)>;

// The one dispatcher of the window's calls. Bodies are registered by name before the first
// call; a command without a body yet answers shell "other" "command {} is not available".
// dispatch() is called on the thread that delivers the calls; it takes no lock and keeps no
// state between calls.
class Dispatcher {
 public:
  struct Deps {
    std::shared_ptr<Shell> shell;
    std::function<EngineAccess()> core;
    // Starts a task on the shell's pool; false when the pool has stopped (the task is dropped).
    std::function<bool(asio::awaitable<void>)> spawn;
  };

  explicit Dispatcher(Deps deps) : deps_(std::move(deps)) {}

  // False for a name that is no command or a body of the wrong run kind.
  bool add(std::string_view name, InlineBody body);
  bool add(std::string_view name, TaskBody body);

  // Answers "Command {} not found" for a name that is no command (the shell's "plugin:" names
  // included); otherwise reads the arguments, applies engine access and runs the body, inline
  // or as a task, and answers through the reply.
  void dispatch(std::string_view name, const json::Value& args, Reply reply) const;
  // The same for the page's posted JSON text.
  void dispatch_text(std::string_view text, Reply reply) const;

 private:
  using Body = std::variant<std::monostate, InlineBody, TaskBody>;

  Deps deps_;
  std::map<std::string_view, Body> bodies_;
};

}  // namespace korvale::app::commands
