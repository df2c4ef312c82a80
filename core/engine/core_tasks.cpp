#include "core/engine/core.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {

void Core::spawn(std::string_view name, Loop loop) {
  if (!handle_) return;
  log::with(log::Level::debug, "core", "task started", {{"task", std::string(name)}});
  handle_->spawn(loop, shared_from_this());
}

// Not built yet: each of these tasks ends at once.

}  // namespace korvale::engine
