// A program for the crash-report tests: starts crash reporting like the program does, then
// crashes, panics or waits as its first argument says.
//   idle        wait until the pending reports are gone (at most 30 s), then end normally
//   segv        raise SIGSEGV on the main thread
//   segv-thread write to a page without access on a named thread
//   overflow    overflow the stack of a named thread
//   panic       the engine start throws on "core-start"; end once the shell holds the error
//   uncaught    let an exception escape main
// With "--host NAME" the child first takes a host name of its own (a UTS namespace; root
// only) and says "host=NAME" on standard output when it could.
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "app/shell/start_core.hpp"
#include "app/telemetry/telemetry.hpp"
#include "core/platform/data_dir.hpp"
#include "core/util/thread.hpp"
#include "testing/app/shell_test_support.hpp"

namespace {

using korvale::app::telemetry::set_radio;

bool pending_left() {
  std::error_code ec;
  const auto dir = korvale::platform::default_data_dir() / "crash-reports";
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".crash") return true;
  }
  return false;
}

// The message of every exception here: what the scrubbing must take out or shorten.
std::string planted_message() {
  const char* home = std::getenv("HOME");
  return std::string(
             "start failed for https://user:hunter2@example.test/path?token=qs-secret#frag"
             " in ") +
         (home ? home : "") + "/secret-folder; Authorization: Bearer planted-bearer-token";
}

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Never set: it only keeps the compiler from calling the recursion endless.
volatile bool bottom = false;

int recurse(int depth) {
  if (bottom) return depth;
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  return recurse(depth + 1) + pad[0];
}

void on_thread(std::string name, void (*body)()) {
  auto thread = korvale::util::NamedThread::spawn(std::move(name), body);
  if (!thread) std::exit(3);
  thread->detach();
  hang();
}

int wait_idle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pending_left() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pending_left() ? 4 : 0;
}

int panic_on_core_start() {
  auto shell =
      korvale::app::test::make_shell(std::make_shared<korvale::app::test::RecordingEmitter>());
  korvale::app::start_core(
      shell,
      [](korvale::engine::CoreOptions)
          -> korvale::engine::Dudezodazoz::Result<korvale::engine::Dudezodazoz> {
        throw std::runtime_error(planted_message());
      });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!shell->core_error() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return shell->core_error() ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string_view mode = argv[1];
  if (argc >= 4 && std::string_view(argv[2]) == "--host") {
    const std::string_view host = argv[3];
    if (::unshare(CLONE_NEWUTS) == 0 && ::sethostname(host.data(), host.size()) == 0) {
      std::printf("host=%s\n", argv[3]);
      std::fflush(stdout);
    }
  }
  // The default action of the signals would otherwise leave a core file per test.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  auto guard = korvale::app::telemetry::init();
  std::printf("enabled=%d\n", korvale::app::telemetry::enabled() ? 1 : 0);
  std::fflush(stdout);
  set_radio(std::string("first-radio"));
  set_radio(std::nullopt);
  set_radio(std::string("test-radio"));

  if (mode == "idle") return wait_idle();
  if (mode == "segv") {
    std::raise(SIGSEGV);
    return 6;
  }
  if (mode == "segv-thread") {
    on_thread("audio-processing", [] {
      // A page with no access rights: a real fault, and no null pointer for the sanitizer.
      void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (page == MAP_FAILED) std::exit(3);
      *static_cast<volatile char*>(page) = 1;
    });
  }
  if (mode == "overflow") {
    on_thread("deep-thread", [] { std::exit(recurse(0)); });
  }
  if (mode == "panic") return panic_on_core_start();
  if (mode == "uncaught") throw std::runtime_error(planted_message());
  return 2;
}
