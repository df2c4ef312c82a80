// korvale_cloud_link_child DATA_DIR BACKEND_URL [EXTRA_CA]
// Starts an engine on DATA_DIR as the on-air tests do (the test tone, the real senders), with
// BACKEND_URL as the service, and the dashboard link beside it, as the program starts them. An
// unlinked link starts linking and prints "user code <code>"; every change of the link's state
// is printed as "link state <state>". It runs until it is killed. A failure is printed to stderr
// and ends it with status 1.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "cloud/cloud_link.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/on_air/on_air.hpp"
#include "testing/runtime/runtime_test_support.hpp"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "cloud link child: %s\n", what.c_str());
  return 1;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) try {
  using namespace korvale;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s DATA_DIR BACKEND_URL [EXTRA_CA]\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  auto options = testkit::engine_options(argv[1]);
  options.backend_url = argv[2];
  if (argc == 4) options.extra_ca = std::filesystem::path(argv[3]);
  auto engine = engine::Dudezodazoz::start(options, testkit::on_air_deps());
  if (!engine) return fail(api::to_string(engine.error()));
  auto link = cloud::CloudLink::start(*engine, options);
  if (!link) return fail(link.error());

  if (link->status().state == cloud::LinkState::unlinked) {
    auto caller = runtime::testkit::make_runtime("child-caller", 1);
    const auto started = runtime::testkit::await_on(caller.handle(), link->link_start());
    if (!started) return fail(started.error().display());
    say("user code " + started->user_code.value_or(""));
  }
  std::optional<cloud::LinkState> shown;
  for (;;) {
    const auto state = link->status().state;
    if (state != shown) {
      shown = state;
      say("link state " + std::string(json_names(state)[static_cast<std::size_t>(state)]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
} catch (const std::exception& e) {
  std::fprintf(stderr, "cloud link child: %s\n", e.what());
  return 1;
}
