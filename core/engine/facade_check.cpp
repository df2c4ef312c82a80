// Compiled alone by the facade check (cmake/check_facade.cmake): what a program above the engine
// sees when it includes the facade and nothing else.
#include "core/engine/dudezodazoz.hpp"

namespace korvale::engine {

asio::awaitable<Dudezodazoz::Result<void>> facade_check(Dudezodazoz engine) {
  CoreDeps deps;
  auto started = Dudezodazoz::start(CoreOptions{}, std::move(deps));
  if (!started) co_return std::unexpected(started.error());
  engine.snapshots().borrow_and_update();
  (void)engine.levels().latest();
  co_return co_await engine.go_on_air();
}

}  // namespace korvale::engine
