#include "app/window/program.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/assets/table.hpp"
#include "app/base/glib.hpp"
#include "app/base/main_loop.hpp"
#include "app/commands_cloud/commands_cloud.hpp"
#include "app/config/config.hpp"
#include "app/release/gio_opener.hpp"
#include "app/release/release_check.hpp"
#include "app/shell/forwarders.hpp"
#include "app/shell/quit.hpp"
#include "app/shell/startup.hpp"
#include "app/telemetry/telemetry.hpp"
#include "app/tray/host_watch.hpp"
#include "app/tray/indicator.hpp"
#include "app/tray/tray.hpp"
#include "app/updater/install.hpp"
#include "app/usage/usage.hpp"
#include "app/window/automation.hpp"
#include "app/window/command_setup.hpp"
#include "app/window/display_loss.hpp"
#include "app/window/glib_log.hpp"
#include "app/window/main_window.hpp"
#include "app/window/page_calls.hpp"
#include "app/window/quit_dialog.hpp"
#include "app/window/web_emitter.hpp"
#include "app/window/web_view.hpp"
#include "core/log/log.hpp"

namespace korvale::app {
namespace {

constexpr std::string_view kTarget = "app";

// Everything the running instance keeps until the process ends.
struct Program {
  std::vector<std::string> argv;  // as started, for "--minimized" and a restart
  // The program's file as started, for a restart and the start-at-login entry: once an update
  // has replaced it, /proc/self/exe still names the old, deleted one.
  std::string exe;
  CoreStarter starter;
  bool has_bus = false;
  bool setup_failed = false;
  GtkApplication* app = nullptr;
  std::shared_ptr<WebEmitter> emitter;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<commands::Dispatcher> dispatcher;
  std::unique_ptr<MainWindow> window;
  std::shared_ptr<GtkQuitUi> quit_ui;
  std::shared_ptr<tray::Ui> tray_ui;
  std::unique_ptr<tray::TrayHostWatch> host_watch;
};

// The tray's window side: the window comes forward on the main thread, whichever thread asks.
class ProgramTrayUi final : public tray::Ui {
 public:
  explicit ProgramTrayUi(Program& p) : p_(p) {}
  void show_main_window() override {
    post_to_main([&p = p_] { p.window->show(); });
  }
  void request_quit() override { app::request_quit(p_.shell, p_.quit_ui); }

 private:
  Program& p_;
};

void start_tray(Program& p) {
  p.tray_ui = std::make_shared<ProgramTrayUi>(p);
  if (auto tray = tray::create(p.shell, p.tray_ui)) {
    p.shell->set_tray(*tray);
    // Snapshots published before the tray existed were not shown.
    tray::refresh(*p.shell);
  } else {
    log::warn(kTarget, "no tray icon: {}; closing the window will minimise it", tray.error());
  }
  p.host_watch =
      tray::watch_tray_host(p.shell, p.tray_ui, {.started_minimized = started_minimized(p.argv)});
}

std::filesystem::path user_dir(const char* base) {
  return std::filesystem::path(base) / kAppConfig.identifier;
}

std::expected<std::filesystem::path, std::string> open_log() {
  const auto dir = default_log_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("cannot create the log folder {}: {}", dir.string(),
                                       ec ? ec.message() : std::strerror(errno)));
  }
  log::FileLogSettings settings;
  settings.dir = dir.string();
  settings.name = "broadcaster";
  if (auto opened = log::log_to_files(settings); !opened) {
    return std::unexpected(opened.error());
  }
  return dir;
}

// Returns once the engine has stopped, also when its start is shutting it down already.
// An engine still starting is waited for (its start ends with the engine or an error), so that
// a quit or a lost display in the first moments still stops it and has it save.
void shut_engine_down(Shell& shell) {
  constexpr auto kStartWait = std::chrono::seconds(20);
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (!shell.core() && !shell.core_error() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!shell.core()) return;
  log::info(kTarget, "shutting down the core");
  shell.shutdown_engine();
}

// For the tests only (the automation switches and KORVALE_TEST_HOLD_CORE_START=1): the engine's
// start keeps the engine it made until a quit or a lost display has begun, and 2 s longer, as a
// loaded machine may, so that the exit meets a start that is about to hand its engine over.
bool start_hold_requested(const std::vector<std::string>& argv) {
  const char* hold = std::getenv("KORVALE_TEST_HOLD_CORE_START");
  return automation_requested(argv, std::getenv("KORVALE_TEST_AUTOMATION")) && hold &&
         std::string_view(hold) == "1";
}

CoreStarter held_until_quitting(CoreStarter starter, const Program& p) {
  return [starter = std::move(starter), &p](engine::CoreOptions options) {
    auto started = starter(std::move(options));
    log::warn(kTarget, "core start: holding the engine until a quit begins (test automation)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!p.shell->quitting.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return started;
  };
}

// Detached threads (the engine start, the pool's blocking waits) must not run static
// destructors under them.
[[noreturn]] void end_process(int status) {
  log::flush();
  std::fflush(stdout);
  ::_exit(status);
}

// The one program of the process, for the display's error path, which carries no data.
Program* the_program = nullptr;

// As a quit does, without the window: the engine stops and saves before the process ends.
void on_display_lost(const std::string& what) {
  log::error(kTarget, "lost the connection to the display {}", what);
  if (Shell* shell = the_program->shell.get()) {
    shell->quitting.exchange(true);
    shut_engine_down(*shell);
  }
  end_process(1);
}

gboolean on_signal(gpointer data) {
  auto* p = static_cast<Program*>(data);
  // Nobody could answer a dialog: quit without asking.
  quit_now(*p->shell, *p->quit_ui);
  return G_SOURCE_CONTINUE;
}

bool setup(Program& p) {
  auto log_dir = open_log();
  if (!log_dir) {
    fmt::print(stderr, "{}\n", log_dir.error());
    return false;
  }
  route_glib_log();
  watch_display_loss(on_display_lost);
  if (!p.has_bus) log::warn(kTarget, "no session bus: running without the single-instance check");
  // The shell's own data folder is the engine's; the check stays for a platform where they
  // could differ.
  const auto options =
      engine::resolve_options(builtin_options(kAppConfig.version, kAppConfig.default_backend_url));
  const auto app_data_dir = options.data_dir;
  if (!same_directory(options.data_dir, app_data_dir)) {
    log::warn(kTarget, "the engine's data folder {} differs from the shell's {}",
              options.data_dir.string(), app_data_dir.string());
  }
  log::info(kTarget, "{}", startup_line(options, *log_dir, telemetry::enabled()));

  p.emitter = std::make_shared<WebEmitter>();
  Shell::Deps deps;
  deps.emitter = p.emitter;
  // The usage statistics and the release notice exist before the page can call a command.
  auto usage_stats = usage::Usage::load(options.data_dir);
  deps.usage = usage_stats;
  deps.hooks.usage_observe = [usage_stats](const api::Snapshot& s) { usage_stats->observe(s); };
  deps.release = std::make_shared<release_check::ReleaseState>(release_check::gio_uri_opener());
  deps.hooks.set_radio = telemetry::set_radio;
  // The forwarders start with the engine, after p.shell is set.
  deps.hooks.tray_update = [pp = &p](const api::Snapshot& s) { tray::update(*pp->shell, s); };
  auto shell = Shell::create(options, *log_dir, std::move(deps));
  if (!shell) {
    log::error(kTarget, "the shell's task pool did not start: {}", shell.error());
    return false;
  }
  p.shell = *shell;
  usage_stats->attach(p.shell->tasks());
  p.dispatcher = make_dispatcher(p.shell);
  const bool automation = automation_requested(p.argv, std::getenv("KORVALE_TEST_AUTOMATION"));
  WebKitWebView* view =
      make_web_view(user_dir(g_get_user_data_dir()), user_dir(g_get_user_cache_dir()),
                    assets::AssetSource(assets::embedded_table()), automation);
  answer_page_calls(view, p.dispatcher);
  if (automation) allow_automation(view);
  p.window = std::make_unique<MainWindow>(p.app, p.shell, view);
  p.emitter->attach(view);
  p.quit_ui = std::make_shared<GtkQuitUi>(p.app, *p.window);
  // Every body is in before the main loop can deliver the page's first call.
  register_command_bodies(
      *p.dispatcher, p.shell, p.quit_ui, [w = p.window.get()] { return w->window(); }, p.exe);
  // Only a quit ends the main loop, not the last window going away.
  g_application_hold(G_APPLICATION(p.app));
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, &p);

  if (!started_minimized(p.argv)) p.window->show();
  start_core(p.shell, p.starter);
  commands_cloud::setup(p.shell);
  start_tray(p);
  usage::spawn_daily(p.shell);
  release_check::spawn(p.shell);
  return true;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* p = static_cast<Program*>(data);
  if (g_application_command_line_get_is_remote(command_line)) {
    // A second launch brings this window forward; its own process ends with 0.
    if (p->window) p->window->show();
    return 0;
  }
  if (!setup(*p)) {
    p->setup_failed = true;
    g_application_quit(G_APPLICATION(p->app));
    return 1;
  }
  return 0;
}

// Ends the process from the main thread once the loop has returned.
[[noreturn]] void finish(Program& p) {
  if (p.shell) {
    shut_engine_down(*p.shell);
    if (p.shell->exit_mode.load() == ExitMode::restart) {
      // The new process must find the bus name and "core.lock" free. The loop's end has
      // normally released the name already (the bus socket closes at exec).
      GApplication* app = G_APPLICATION(p.app);
      if (g_application_get_is_registered(app)) {
        if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
          g_dbus_connection_close_sync(bus, nullptr, nullptr);
        }
      }
      log::info(kTarget, "restarting");
      log::flush();
      updater::restart_as(p.exe.empty() ? "/proc/self/exe" : p.exe, p.argv);
    }
  }
  end_process(0);
}

}  // namespace

int run_program(int argc, char** argv, CoreStarter starter) {
  if (help_requested(std::vector<std::string>(argv, argv + argc))) {
    fmt::print("{}", usage_text(std::filesystem::path(argv[0]).filename().string()));
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  // TLS and libcurl's globals, before any thread exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Crash reporting next, still before any thread; kept for the whole run.
  const auto crash_reports = telemetry::init();

  // The program's own argv, before GTK takes its options out of it.
  std::vector<std::string> own_argv(argv, argv + argc);
  if (!gtk_init_check(&argc, &argv)) {
    fmt::print(stderr, "error while building the Korvale Dudezodazoz: {}\n",
               "cannot open the display");
    return 101;
  }
  // Lives for the whole run: the exit ends the process with _exit, never by returning.
  auto* p = new Program;
  the_program = p;
  p->argv = std::move(own_argv);
  if (auto exe = updater::running_executable()) p->exe = exe->string();
  p->starter = start_hold_requested(p->argv) ? held_until_quitting(std::move(starter), *p)
                                             : std::move(starter);
  p->has_bus = GObjectHandle<GDBusConnection>(
                   g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) != nullptr;
  // Without a bus there is no single-instance check: "core.lock" still refuses a second engine.
  const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                    (p->has_bus ? 0 : G_APPLICATION_NON_UNIQUE));
  p->app = gtk_application_new(std::string(kAppConfig.identifier).c_str(), flags);
  g_signal_connect(p->app, "command-line", G_CALLBACK(on_command_line), p);
  const int status = g_application_run(G_APPLICATION(p->app), argc, argv);
  if (p->setup_failed) return 1;
  if (p->shell) finish(*p);
  return status;
}

}  // namespace korvale::app
