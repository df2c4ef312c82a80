// korvale_on_air_child DATA_DIR
// Starts an engine on DATA_DIR, as the tests' engines are started, goes on air, prints "on air"
// and stays so until it is killed. A failure is printed to stderr and ends it with status 1.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "core/engine/dudezodazoz.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/on_air/on_air.hpp"
#include "testing/runtime/runtime_test_support.hpp"

namespace {

int fail(const korvale::api::CoreError& error) {
  std::fprintf(stderr, "on-air child: %s\n", korvale::api::to_string(error).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) try {
  using namespace korvale;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  auto engine =
      engine::Dudezodazoz::start(testkit::engine_options(argv[1]), testkit::on_air_deps());
  if (!engine) return fail(engine.error());
  auto caller = runtime::testkit::make_runtime("child-caller", 1);
  if (auto on_air = runtime::testkit::await_on(caller.handle(), engine->go_on_air()); !on_air) {
    return fail(on_air.error());
  }
  std::printf("on air\n");
  std::fflush(stdout);
  for (;;) ::pause();
} catch (const std::exception& e) {
  std::fprintf(stderr, "on-air child: %s\n", e.what());
  return 1;
}
