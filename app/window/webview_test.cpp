#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/base/command_error.hpp"
#include "app/commands/args.hpp"
#include "app/config/config.hpp"
#include "app/window/command_setup.hpp"
#include "app/window/page_calls.hpp"
#include "app/window/web_emitter.hpp"
#include "app/window/web_process_watch.hpp"
#include "app/window/web_view.hpp"
#include "core/json/parse.hpp"
#include "testing/app/gui_test_support.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/log_capture.hpp"
#include "testing/manual_clock.hpp"
#include "testing/processes.hpp"
#include "testing/tcp/scripted_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xvfb/xvfb_display.hpp"

namespace korvale::app::assets {
const Table& probe_table();
}

namespace korvale::app {
namespace {

using namespace std::chrono_literals;
using commands::Outcome;
using commands::Request;
using commands::Result;
using test::call_function;
using test::evaluate;
using test::pump_until;

commands::InlineBody answering(Outcome outcome) {
  return [outcome](Request&) { return outcome; };
}

// A task body: runs on the shell's pool, sends an event from there, then answers.
asio::awaitable<Outcome> from_the_pool(Request request) {
  request.shell->emitter().emit("probe-event", R"({"sent":"from the pool"})");
  co_return Result(std::string("answered on the pool"));
}

GVariant* arguments(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  for (const auto& [key, value] : entries) g_variant_dict_insert_value(&dict, key, value);
  return g_variant_dict_end(&dict);
}

// One X server, one private session bus and one GTK for the whole program (GTK cannot be set
// up twice); each test opens the probe page in a window of its own.
class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = testkit::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
    auto bus = testkit::DbusBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = bus->release();
    home_ = new testkit::TempDir;
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (*home_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (*home_ / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*home_ / "config").c_str(), 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // WebKit's sandbox cannot start as root (bubblewrap); only the tests turn it off.
    if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  void SetUp() override {
    dispatcher_ = make_dispatcher(shell_);
    ASSERT_TRUE(dispatcher_->add("get_app_info",
                                 answering(Result(json::parse(R"({"version":"probe"})").value()))));
    ASSERT_TRUE(dispatcher_->add("get_autostart", answering(std::unexpected(shell_error(
                                                      "other", "refused <b>as text</b>")))));
    ASSERT_TRUE(dispatcher_->add("check_release", from_the_pool));
    open();
  }
  void TearDown() override { close(); }

  // With `watched`, the view sits in the window as the program's does: behind the watch of its
  // web process.
  void open(bool watched = false) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    view_ =
        make_web_view(dir_ / "data", dir_ / "cache", assets::AssetSource(assets::probe_table()));
    answer_page_calls(view_, dispatcher_);
    emitter_->attach(view_);
    if (watched) {
      watch_ = std::make_unique<WebProcessWatch>(view_, shell_, std::string(kAppConfig.window.url));
      gtk_container_add(GTK_CONTAINER(window_), watch_->widget());
    } else {
      gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    }
    gtk_window_set_default_size(window_, 480, 720);
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, std::string(kAppConfig.window.url).c_str());
    ASSERT_TRUE(page_answers());
  }
  void close() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    watch_.reset();
    window_ = nullptr;
    view_ = nullptr;
  }
  // The probe page has loaded and answers a call through the program's handler.
  bool page_answers(std::chrono::milliseconds limit = 30s) {
    return pump_until(
        [&] {
          return !webkit_web_view_is_loading(view_) &&
                 evaluate(view_, "typeof window.probe") == "object" &&
                 call(view_, R"({"cmd":"get_app_info"})") == R"(resolved:{"version":"probe"})";
        },
        limit);
  }
  // This test's web processes (WebKit starts one per view).
  static std::vector<pid_t> web_processes() {
    return testkit::descendants_named(::getpid(), "WebKitWebProces");
  }

  // What the page's promise gave for the posted message: "resolved:…" or "rejected:…".
  std::optional<std::string> call(WebKitWebView* view, const std::string& message,
                                  bool as_object = false) {
    return call_function(
        view, "return await window.probe.call(asObject === 'yes' ? JSON.parse(message) : message);",
        arguments({{"message", g_variant_new_string(message.c_str())},
                   {"asObject", g_variant_new_string(as_object ? "yes" : "no")}}));
  }

  static testkit::XvfbDisplay* display_;
  static testkit::DbusBus* bus_;
  static testkit::TempDir* home_;
  testkit::TempDir dir_;
  std::shared_ptr<WebEmitter> emitter_ = std::make_shared<WebEmitter>();
  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  std::shared_ptr<Shell> shell_ = test::make_shell(emitter_, {}, {}, clock_);
  std::unique_ptr<WebProcessWatch> watch_;
  std::shared_ptr<commands::Dispatcher> dispatcher_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};
testkit::XvfbDisplay* WebViewTest::display_ = nullptr;
testkit::DbusBus* WebViewTest::bus_ = nullptr;
testkit::TempDir* WebViewTest::home_ = nullptr;

TEST_F(WebViewTest, CallsResolveWithTheResultTextAndRejectWithTheErrorText) {
  const std::string starting = to_json(shell_->core().error());
  const struct {
    std::string message;
    bool as_object;
    std::string expected;
  } cases[] = {
      {R"({"cmd":"get_app_info","args":{}})", false, R"(resolved:{"version":"probe"})"},
      {R"({"cmd":"get_app_info"})", false, R"(resolved:{"version":"probe"})"},
      {R"({"cmd":"get_autostart","args":null})", false,
       "rejected:" + shell_error_json("other", "refused <b>as text</b>")},
      {R"({"cmd":"check_release"})", false, R"(resolved:"answered on the pool")"},
      {R"({"cmd":"usage_stats_status"})", false,
       "rejected:" + shell_error_json("other", "command usage_stats_status is not available")},
      {R"({"cmd":"get_snapshot"})", false, "rejected:" + starting},
      {R"({"cmd":"nope"})", false, "rejected:Command nope not found"},
      {R"({"cmd":"ui_log","args":{"level":1,"message":"m"}})", false,
       "rejected:invalid args `level` for command `ui_log`: invalid type: integer, expected a "
       "string at line 1 column 33"},
      {"not json", false, "rejected:" + commands::parse_call("not json").error()},
      {R"({"cmd":"get_app_info"})", true, "rejected:invalid IPC message: not JSON text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(view_, c.message, c.as_object), c.expected) << c.message;
  }
}

TEST_F(WebViewTest, AnEventReachesItsListenerWithItsPayloadText) {
  ASSERT_EQ(call(view_, R"({"cmd":"check_release"})"), R"(resolved:"answered on the pool")");
  ASSERT_TRUE(pump_until([&] {
    return evaluate(view_, "JSON.stringify(window.probe.events)") ==
           R"([{"name":"probe-event","payloadText":"{\"sent\":\"from the pool\"}"}])";
  })) << evaluate(view_, "JSON.stringify(window.probe.events)").value_or("?");
  emitter_->emit("snapshot", R"({"role":"on_air"})");
  ASSERT_TRUE(pump_until(
      [&] { return evaluate(view_, "document.getElementById('role').textContent") == "on air"; }));

  cairo_surface_t* snapshot = nullptr;
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<cairo_surface_t**>(data);
        *out = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        if (!*out) *out = cairo_image_surface_create(CAIRO_FORMAT_INVALID, 0, 0);
      },
      &snapshot);
  ASSERT_TRUE(pump_until([&] { return snapshot != nullptr; }));
  ASSERT_EQ(cairo_surface_status(snapshot), CAIRO_STATUS_SUCCESS);
  const std::string png = std::string(KORVALE_BUILD_DIR) + "/webview-probe.png";
  EXPECT_EQ(cairo_surface_write_to_png(snapshot, png.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(snapshot);
}

// Events queued between two deliveries reach the page in one call: every snapshot and error in
// the order emitted, of the meters only the newest; a later event is not held back.
TEST_F(WebViewTest, QueuedEventsArriveInOrderWithOnlyTheNewestLevels) {
  const auto names = [&] {
    return evaluate(view_,
                    "JSON.stringify(window.probe.events.map(e => e.name + ' ' + e.payloadText))")
        .value_or("?");
  };
  emitter_->emit("levels", R"({"n":1})");
  emitter_->emit("snapshot", R"({"role":"standby"})");
  emitter_->emit("levels", R"({"n":2})");
  emitter_->emit("shell-error", R"("first")");
  emitter_->emit("snapshot", R"({"role":"on_air"})");
  emitter_->emit("levels", R"({"n":3})");
  const std::string batch = R"(["snapshot {\"role\":\"standby\"}","shell-error \"first\"",)"
                            R"("snapshot {\"role\":\"on_air\"}","levels {\"n\":3}")";
  ASSERT_TRUE(pump_until([&] { return names() == batch + "]"; })) << names();
  emitter_->emit("levels", R"({"n":4})");
  ASSERT_TRUE(pump_until([&] { return names() == batch + R"(,"levels {\"n\":4}"])"; })) << names();
}

TEST_F(WebViewTest, NoInlineCodeRunsUnderThePagePolicy) {
  const struct {
    const char* what;
    const char* script;
    const char* expected;
  } cases[] = {
      {"string evaluation", "window.probe.evaluates()", "blocked"},
      {"event handler attribute",
       "const i = document.createElement('img'); i.setAttribute('onerror', 'window.injected = 1');"
       " i.src = 'data:,broken'; document.body.append(i); 'added'",
       "added"},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(view_, c.script), c.expected) << c.what;
  // The broken image has had its error by the time a later call of the page is answered.
  EXPECT_EQ(call(view_, R"({"cmd":"get_app_info"})"), R"(resolved:{"version":"probe"})");
  EXPECT_EQ(evaluate(view_, "String(window.injected)"), "undefined");
}

TEST_F(WebViewTest, NothingOfThePageReachesALoopbackServer) {
  const std::string page = "<html><body>outside</body></html>";
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  std::vector<testkit::Script> scripts(8,
                                       {testkit::Step::read_head(), testkit::Step::write(reply)});
  testkit::ScriptedServer server(scripts);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  EXPECT_EQ(call_function(view_, "return await window.probe.fetches(url);",
                          arguments({{"url", g_variant_new_string((base + "/fetch").c_str())}})),
            "blocked");
  const std::string tries[] = {
      "new Image().src = '" + base + "/image'; 'ok'",
      "const f = document.createElement('iframe'); f.src = '" + base +
          "/frame'; document.body.append(f); 'ok'",
      "location.href = '" + base + "/navigation'; 'ok'",
  };
  for (const auto& script : tries) EXPECT_EQ(evaluate(view_, script), "ok") << script;
  EXPECT_EQ(evaluate(view_, "String(window.open('" + base + "/popup'))"), "null");
  // The page is still ours and still answers once everything above has been refused.
  EXPECT_EQ(call(view_, R"({"cmd":"get_app_info"})"), R"(resolved:{"version":"probe"})");
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), kAppConfig.window.url);
  EXPECT_FALSE(server.wait_for_connections(1, 2s)) << server.received(0);

  // The same server is reachable for a view without the page's rules, whose calls are refused.
  auto* foreign = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(foreign);
  answer_page_calls(foreign, dispatcher_);
  webkit_web_view_load_uri(foreign, (base + "/foreign").c_str());
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(foreign) &&
           evaluate(foreign, "document.body ? document.body.textContent : ''") == "outside";
  }));
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(
      call_function(foreign,
                    "try { return 'resolved:' + await "
                    "window.webkit.messageHandlers.ipc.postMessage(message); } catch (e) { "
                    "return 'rejected:' + (e instanceof Error ? e.message : String(e)); }",
                    arguments({{"message", g_variant_new_string(R"({"cmd":"get_app_info"})")}})),
      "rejected:" + shell_error_json("other", "calls are accepted only from the program's page"));
  g_object_unref(foreign);
}

TEST_F(WebViewTest, StorageSurvivesASecondRun) {
  ASSERT_EQ(evaluate(view_, "localStorage.setItem('probe', 'kept'); localStorage.getItem('probe')"),
            "kept");
  close();
  open();
  // The first run's storage is written behind its back; the second run sees it on a later load.
  EXPECT_TRUE(pump_until(
      [&] {
        if (evaluate(view_, "localStorage.getItem('probe')") == "kept") return true;
        webkit_web_view_reload(view_);
        pump_until([&] { return !webkit_web_view_is_loading(view_); });
        return false;
      },
      60s));
}

// The web process killed by a signal, as a driver fault or the kernel would: the log names it,
// the page is loaded again in a new process and answers calls and events as before.
TEST_F(WebViewTest, AKilledWebProcessBringsThePageBack) {
  close();
  open(true);
  for (const int sig : {SIGKILL, SIGSEGV}) {
    // The process of a view of an earlier test may still be ending.
    ASSERT_TRUE(pump_until([&] { return web_processes().size() == 1; }));
    const auto before = web_processes();
    testkit::LogCapture log;
    ASSERT_TRUE(testkit::signal_until_gone(before[0], sig));
    ASSERT_TRUE(pump_until([&] {
      const auto now = web_processes();
      return now.size() == 1 && now[0] != before[0];
    })) << "signal "
        << sig;
    ASSERT_TRUE(page_answers()) << "signal " << sig;
    EXPECT_TRUE(log.contains(log::Level::warn, "web process ended: crashed")) << "signal " << sig;
    EXPECT_FALSE(watch_->showing_message());
    const std::string role = sig == SIGKILL ? "on_air" : "standby";
    emitter_->emit("snapshot", R"({"role":")" + role + R"("})");
    EXPECT_TRUE(pump_until([&] {
      return evaluate(view_, "document.getElementById('role').textContent") ==
             (sig == SIGKILL ? "on air" : "standby");
    })) << "signal "
        << sig;
  }
}

// Ends close together give up on the page: two are answered by loading it again, the third within
// a minute (older ends no longer count) by the message in the page's language, whose button loads
// the page again and starts the count afresh.
TEST_F(WebViewTest, TheThirdEndWithinAMinuteShowsTheMessageWhoseButtonTriesAgain) {
  close();
  open(true);
  ShellLabels spanish;
  spanish.page_stopped_title = "La ventana ha dejado de funcionar";
  spanish.page_ended = "Su página se ha cerrado varias veces seguidas.";
  spanish.try_again = "Reintentar";
  shell_->set_labels(spanish);
  testkit::LogCapture log;
  const auto end_now = [&] {
    webkit_web_view_terminate_web_process(view_);
    return pump_until([&] { return log.count("web process ended: was ended by the program") > 0; });
  };
  const struct {
    std::chrono::seconds after;
    bool message;
  } ends[] = {{0s, false}, {61s, false}, {1s, false}, {58s, true}};
  for (const auto& end : ends) {
    clock_->advance(end.after);
    log.clear();
    ASSERT_TRUE(end_now());
    if (end.message) break;
    ASSERT_TRUE(page_answers()) << "after " << end.after.count() << " s";
    EXPECT_FALSE(watch_->showing_message());
  }
  ASSERT_TRUE(pump_until([&] { return watch_->showing_message(); }));
  EXPECT_STREQ(gtk_label_get_text(watch_->message_title()), spanish.page_stopped_title.c_str());
  EXPECT_STREQ(gtk_label_get_text(watch_->message_body()), spanish.page_ended.c_str());
  EXPECT_STREQ(gtk_button_get_label(watch_->retry_button()), spanish.try_again.c_str());
  EXPECT_TRUE(log.contains(log::Level::warn, "the web process ended 3 times within 60 s"));

  gtk_button_clicked(watch_->retry_button());
  EXPECT_FALSE(watch_->showing_message());
  ASSERT_TRUE(page_answers());
  log.clear();
  ASSERT_TRUE(end_now());
  ASSERT_TRUE(page_answers());
  EXPECT_FALSE(watch_->showing_message());
}

}  // namespace
}  // namespace korvale::app
