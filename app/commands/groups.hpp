#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "app/commands/bodies.hpp"
#include "app/commands/reply.hpp"

// The command groups, each registering its own bodies; and what the bodies share.
namespace korvale::app::commands {

using Deps = std::shared_ptr<const BodyDeps>;

void register_shell(Dispatcher& d, const Deps& deps);
void register_account(Dispatcher& d, const Deps& deps);
void register_audio(Dispatcher& d, const Deps& deps);
void register_loudness(Dispatcher& d, const Deps& deps);
void register_titles(Dispatcher& d, const Deps& deps);
void register_standalone(Dispatcher& d, const Deps& deps);

// The log target of the commands' own lines.
inline constexpr std::string_view kTarget = "app::commands";

// A body's answers.
inline Outcome null_answer() { return Result(); }
Outcome fail(const api::CoreError& error);
// A blocking job or dialog that ended abnormally: shell "other" with the pool's description.
Outcome job_failed(std::string description);

}  // namespace korvale::app::commands
