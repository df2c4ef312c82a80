// korvale_storm_child DATA_DIR
// Starts an engine on DATA_DIR in standalone mode and, until it is killed, keeps saving a
// profile with a new name and password, changing the channel and setting the title, as fast as
// the engine takes them. Prints "storming" once the first round is through. A failure of the
// start is printed to stderr and ends it with status 1.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "core/engine/dudezodazoz.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/on_air/on_air.hpp"
#include "testing/runtime/runtime_test_support.hpp"

int main(int argc, char** argv) try {
  using namespace korvale;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  auto engine =
      engine::Dudezodazoz::start(testkit::engine_options(argv[1]), testkit::on_air_deps());
  if (!engine) {
    std::fprintf(stderr, "storm child: %s\n", api::to_string(engine.error()).c_str());
    return 1;
  }
  auto caller = runtime::testkit::make_runtime("storm-caller", 1);
  (void)engine->set_mode(api::Mode::Standalone);
  // The saves go to one profile (edited) and one that is added and deleted in turn, so both
  // files keep changing without growing.
  api::ServerProfile kept{.name = "kept", .host = "127.0.0.1", .port = 9, .mount = "/kept"};
  for (unsigned round = 0;; ++round) {
    const auto n = std::to_string(round);
    kept.name = "kept " + n;
    if (auto saved = engine->save_profile(kept, "password-" + n)) kept = *saved;
    auto extra = engine->save_profile(
        {.name = "extra " + n, .host = "127.0.0.1", .port = 9, .mount = "/extra"}, "extra-" + n);
    engine->set_manual_title("title " + n);
    // Before a channel can be changed this answers an error; the attempt is what counts.
    (void)runtime::testkit::await_on(caller.handle(),
                                     engine->set_channel(round % 2 ? "rock" : "jazz"));
    if (extra) (void)engine->delete_profile(extra->id);
    if (round == 0) {
      std::printf("storming\n");
      std::fflush(stdout);
    }
  }
} catch (const std::exception& e) {
  std::fprintf(stderr, "storm child: %s\n", e.what());
  return 1;
}
