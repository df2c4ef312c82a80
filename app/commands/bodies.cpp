/*
 * Turns engine and job errors into failed outcomes, and gives the command groups one shared,
 * constant set of dependencies when their bodies are registered.
 */
#include "app/commands/bodies.hpp"

#include "app/commands/groups.hpp"

namespace korvale::app::commands {

Outcome fail(const api::CoreError& error) { return std::unexpected(core_error(error)); }

Outcome job_failed(std::string description) {
  return std::unexpected(shell_error("other", std::move(description)));
}

void register_bodies(Dispatcher& dispatcher, BodyDeps deps) {
  // The bodies that capture this pointer keep the dependencies alive after the function returns.
  const auto shared = std::make_shared<const BodyDeps>(std::move(deps));
  register_shell(dispatcher, shared);
  register_account(dispatcher, shared);
  register_audio(dispatcher, shared);
  register_loudness(dispatcher, shared);
  register_titles(dispatcher, shared);
  register_standalone(dispatcher, shared);
}

}  // namespace korvale::app::commands
