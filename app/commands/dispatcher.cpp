/*
 * Turns a named call into one answer. The row that find_command() gives decides where the body
 * runs: inline on the calling thread, or in a coroutine handed to deps_.spawn. Both ways go
 * through prepare(), and a refusal there ends the call before the body. An exception from either
 * step is reported and becomes an "other" error. Bodies must be added before calls arrive, because
 * dispatch() reads bodies_ without a lock.
 */
#include "app/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <variant>

#include "core/json/parse.hpp"
#include "core/util/panic.hpp"

namespace korvale::app::commands {
namespace {

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

std::unexpected<CommandError> failed(std::string what) {
  return std::unexpected(shell_error("other", std::move(what)));
}

Outcome not_available(const CommandSpec& command) {
  return failed(fmt::format("command {} is not available", command.name));
}

// Why a call ends before its body: its arguments do not read (the dispatcher's own text), or
// engine access refused it (a command error).
using Refusal = std::variant<std::string, CommandError>;

// The two refusals leave in different forms: the text goes out as it is, while a command error is
// written as JSON.
void answer(Reply& reply, Refusal refusal) {
  if (auto* text = std::get_if<std::string>(&refusal)) {
    reply.refuse(std::move(*text));
  } else {
    reply.reject(std::get<CommandError>(refusal));
  }
}

// Reads the arguments, then applies engine access where the row asks for it.
std::expected<Request, Refusal> prepare(const CommandSpec& command, const json::Value& args,
                                        const Dispatcher::Deps& deps) {
  // Arguments come before engine access, so a call with bad arguments is refused for them and
  // never applies access.
  auto read = read_args(command, args);
  if (!read) return std::unexpected(read.error());
  Request request{&command, std::move(*read), deps.shell, CallEngine(deps.core)};
  if (command.access == Access::engine) {
    // The outcome is kept inside request.engine and moves with the request, which is what lets a
    // body use `->` without applying access again.
    const auto& engine = request.engine.access();
    if (!engine) return std::unexpected(engine.error());
  }
  return request;
}

void run_inline(const InlineBody* body, const CommandSpec& command, const json::Value& args,
                const Dispatcher::Deps& deps, Reply& reply) {
  try {
    auto request = prepare(command, args, deps);
    if (!request) return answer(reply, std::move(request.error()));
    // A missing body is noticed only after prepare(), so bad arguments or refused access are
    // answered first. The answer is written inside the try: if writing throws, the reply has not
    // been used up and the handlers below can still answer.
    reply.answer(body ? (*body)(*request) : not_available(command));
  } catch (const std::exception& e) {
    util::report_panic(command.name, e.what());
    reply.answer(failed(e.what()));
  } catch (...) {
    util::report_panic(command.name, "unknown exception");
    reply.answer(failed("the command failed"));
  }
}

// The whole call on the pool: its arguments are read there too.
asio::awaitable<void> run_task(TaskBody body, const CommandSpec* command, json::Value args,
                               Dispatcher::Deps deps, Reply reply) {
  // The arguments, deps and reply are held by value because the coroutine may run after dispatch()
  // has returned and its caller's JSON is gone.
  Outcome outcome;
  try {
    auto request = prepare(*command, args, deps);
    if (!request) {
      answer(reply, std::move(request.error()));
      co_return;
    }
    if (body) {
      outcome = co_await body(std::move(*request));
    } else {
      outcome = not_available(*command);
    }
  } catch (const std::exception& e) {
    util::report_panic(command->name, e.what());
    outcome = failed(e.what());
  } catch (...) {
    util::report_panic(command->name, "unknown exception");
    outcome = failed("the command failed");
  }
  reply.answer(outcome);
}

}  // namespace

bool Dispatcher::add(std::string_view name, InlineBody body) {
  const CommandSpec* command = find_command(name);
  if (!command || command->runs != Runs::inline_body || !body) return false;
  // The key is the row's own name, since the map stores only a view and the caller's text may not
  // last. Adding a name again replaces its body.
  bodies_.insert_or_assign(command->name, std::move(body));
  return true;
}

bool Dispatcher::add(std::string_view name, TaskBody body) {
  const CommandSpec* command = find_command(name);
  // Every run kind other than inline_body takes a task body.
  if (!command || command->runs == Runs::inline_body || !body) return false;
  bodies_.insert_or_assign(command->name, body);
  return true;
}

void Dispatcher::dispatch(std::string_view name, const json::Value& args, Reply reply) const {
  const CommandSpec* command = find_command(name);
  if (!command) {
    reply.refuse(not_found(name));
    return;
  }
  const auto it = bodies_.find(command->name);
  // A named local, so that the reference below stays valid to the end of the call. Being empty, it
  // makes either get_if give null, which leads to the "not available" answer.
  const Body none;
  const Body& body = it == bodies_.end() ? none : it->second;
  if (command->runs == Runs::inline_body) {
    run_inline(std::get_if<InlineBody>(&body), *command, args, deps_, reply);
    return;
  }
  const auto* task = std::get_if<TaskBody>(&body);
  // A pool that has stopped drops the task, and with it the reply, which then says so.
  deps_.spawn(run_task(task ? *task : nullptr, command, args, deps_, std::move(reply)));
}

void Dispatcher::dispatch_text(std::string_view text, Reply reply) const {
  auto call = parse_call(text);
  if (!call) {
    reply.refuse(call.error());
    return;
  }
  dispatch(call->name, call->args, std::move(reply));
}

}  // namespace korvale::app::commands
