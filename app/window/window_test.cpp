#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/config/config.hpp"
#include "app/window/main_window.hpp"
#include "app/window/quit_dialog.hpp"
#include "app/window/web_emitter.hpp"
#include "app/window/web_view.hpp"
#include "core/json/json.hpp"
#include "testing/app/gui_test_support.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/env_guard.hpp"
#include "testing/log_capture.hpp"
#include "testing/tcp/scripted_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xvfb/xvfb_display.hpp"

namespace korvale::app::assets {
const Table& probe_table();
}

namespace korvale::app {
namespace {

using test::evaluate;
using test::pump_until;

// One X server and one GTK for the whole program; GTK cannot be set up twice.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = testkit::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    // WebKit's sandbox cannot start as root (bubblewrap); only the tests turn it off.
    if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  void SetUp() override {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    view_ =
        make_web_view(dir_ / "data", dir_ / "cache", assets::AssetSource(assets::probe_table()));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_window_set_default_size(window_, 480, 720);
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, "app://localhost/index.html");
    ASSERT_TRUE(pump_until([&] {
      return !webkit_web_view_is_loading(view_) &&
             evaluate(view_, "typeof window.__korvaleEvent") == "function";
    }));
  }
  void TearDown() override { gtk_widget_destroy(GTK_WIDGET(window_)); }

  std::optional<std::string> text_of(const std::string& id) {
    return evaluate(view_, "document.getElementById('" + id + "').textContent");
  }

  static testkit::XvfbDisplay* display_;
  testkit::TempDir dir_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};
testkit::XvfbDisplay* WindowTest::display_ = nullptr;

TEST_F(WindowTest, PageComesFromTheAppSchemeUnderThePolicy) {
  EXPECT_EQ(evaluate(view_, "location.href"), "app://localhost/index.html");
  EXPECT_EQ(evaluate(view_, "window.isSecureContext"), "true");
  EXPECT_EQ(text_of("role"), "starting");
  // No inline script may run under the policy, nor a connection to another origin.
  EXPECT_EQ(
      evaluate(view_,
               "const s = document.createElement('script'); s.textContent = "
               "'window.injected = 1'; document.body.appendChild(s); String(window.injected)"),
      "undefined");
}

TEST_F(WindowTest, EventsFromAnyThreadReachThePageAsText) {
  auto emitter = std::make_shared<WebEmitter>();
  emitter->attach(view_);
  auto shell = test::make_shell(emitter);
  api::Snapshot snapshot;
  snapshot.role = api::Role::OnAir;
  const std::string error =
      R"({"code":"other","detail":"<b>bold</b> \u0000 ')" + std::string("\xff") + R"('"})";
  shell->tasks().post([emitter, snapshot, error] {
    emitter->emit("snapshot", json::to_text(snapshot));
    emitter->emit("shell-error", json::to_text(error));
  });
  ASSERT_TRUE(pump_until([&] { return text_of("role") == "on air"; }));
  ASSERT_TRUE(pump_until([&] { return text_of("shell-error") != ""; }));
  const auto shown = text_of("shell-error");
  EXPECT_NE(shown->find("<b>bold</b>"), std::string::npos) << *shown;
  EXPECT_NE(shown->find("\xEF\xBF\xBD"), std::string::npos) << *shown;  // replaced, not dropped
  EXPECT_EQ(evaluate(view_, "String(document.querySelector('#shell-error b'))"), "null");
}

// The views a host opens when WebKit asks for a new one; held here so the test can close them.
struct Popups {
  static GtkWidget* create(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
    auto* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
    g_object_ref_sink(popup);
    static_cast<Popups*>(data)->views.push_back(popup);
    return GTK_WIDGET(popup);
  }
  ~Popups() {
    for (auto* v : views) g_object_unref(v);
  }
  std::vector<WebKitWebView*> views;
};

// A loopback server of the test stands where the page is sent, and for a link into a new window
// the host would open one: the view's own rules must be what keeps both off the network.
TEST_F(WindowTest, ForeignNavigationsAndNewWindowsAreRefused) {
  const std::string page = "<html><body>outside</body></html>";
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  testkit::ScriptedServer server(
      std::vector<testkit::Script>(8, {testkit::Step::read_head(), testkit::Step::write(reply)}));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // What the server was sent on any connection. WebKit may connect ahead of its decision on a
  // navigation (a preconnect); nothing is sent on such a connection unless the load goes ahead.
  const auto sent = [&] {
    std::string all;
    for (std::size_t i = 0; i < server.connections(); ++i) all += server.received(i);
    return all;
  };
  // WebKit itself keeps an unasked window closed; here only the view's rules may refuse it.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_),
                                                                TRUE);
  testkit::LogCapture logs;
  {
    Popups popups;
    const gulong create = g_signal_connect(view_, "create", G_CALLBACK(Popups::create), &popups);
    const struct {
      const char* what;
      std::string script;
    } tries[] = {
        {"navigation", "location.href = '" + base + "/navigation'; 'sent'"},
        {"link into a new window",
         "const a = document.createElement('a'); a.href = '" + base +
             "/link'; a.target = '_blank'; document.body.append(a); a.click(); 'sent'"},
    };
    for (const auto& t : tries) {
      const auto refusals = logs.count("navigation refused");
      EXPECT_EQ(evaluate(view_, t.script), "sent") << t.what;
      // The refusal is logged as it is decided, before anything could leave.
      ASSERT_TRUE(pump_until([&] {
        return logs.count("navigation refused") > refusals || !sent().empty() ||
               !popups.views.empty();
      })) << t.what;
      EXPECT_EQ(sent(), "") << t.what;
      EXPECT_TRUE(popups.views.empty()) << t.what;
    }
    g_signal_handler_disconnect(view_, create);
  }
  // The program's view makes no window of its own for a script.
  EXPECT_EQ(evaluate(view_, "String(window.open('" + base + "/popup'))"), "null");
  // A page of our own origin still loads.
  webkit_web_view_load_uri(view_, "app://localhost/index.html#again");
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(view_) && evaluate(view_, "location.hash") == "#again";
  }));
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), "app://localhost/index.html#again");

  // The server answers a view without those rules: the refusals above were the view's own.
  auto* plain = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                             webkit_web_view_get_context(view_), nullptr));
  g_object_ref_sink(plain);
  webkit_web_view_load_uri(plain, (base + "/plain").c_str());
  EXPECT_TRUE(pump_until([&] { return sent().find("GET /plain ") != std::string::npos; }))
      << sent();
  g_object_unref(plain);
}

TEST_F(WindowTest, AnIconThatDoesNotLoadIsLeftOutAndNamed) {
  testkit::LogCapture logs;
  GList* builtin = load_window_icons(window_icons(), window_icon_names());
  EXPECT_EQ(g_list_length(builtin), window_icons().size());
  g_list_free_full(builtin, g_object_unref);
  EXPECT_EQ(window_icon_names().size(), window_icons().size());
  EXPECT_EQ(logs.count("failed to load"), 0u);

  const auto good = window_icons().front();
  const unsigned char junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  const std::span<const unsigned char> pngs[] = {junk, good, good.first(40)};
  const std::string_view names[] = {"junk.png", "32x32.png", "cut.png"};
  GList* icons = load_window_icons(pngs, names);
  EXPECT_EQ(g_list_length(icons), 1u);
  g_list_free_full(icons, g_object_unref);
  const std::string line =
      "failed to load the default window icon from the application icon resource: ";
  std::vector<std::string> warned;
  for (const auto& e : logs.entries()) {
    if (e.level == log::Level::warn && e.message.starts_with(line)) {
      warned.push_back(e.message.substr(line.size()));
    }
  }
  // Each names its icon, then the reason.
  const std::string_view named[] = {"junk.png: ", "cut.png: "};
  ASSERT_EQ(warned.size(), std::size(named)) << ::testing::PrintToString(warned);
  for (std::size_t i = 0; i < warned.size(); ++i) {
    EXPECT_TRUE(warned[i].starts_with(named[i])) << warned[i];
    EXPECT_GT(warned[i].size(), named[i].size()) << warned[i];
  }
}

TEST_F(WindowTest, QuitDialogShowsTheLabelsAndAnswersOnce) {
  ShellLabels labels;
  labels.quit_confirm_title = "Voleu sortir?";
  labels.quit_confirm_body = "Aquest ordinador és en antena.";
  labels.quit_confirm_ok = "Surt i atura l'emissió";
  labels.cancel = "Cancel·la";
  std::vector<bool> answers;
  GtkWidget* dialog = show_quit_dialog(window_, labels, [&](bool yes) { answers.push_back(yes); });
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(dialog); }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Voleu sortir?");
  gchar* text = nullptr;
  GtkMessageType kind{};
  g_object_get(dialog, "text", &text, "message-type", &kind, nullptr);
  EXPECT_STREQ(text, "Aquest ordinador és en antena.");
  g_free(text);
  EXPECT_EQ(kind, GTK_MESSAGE_WARNING);
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window_);
  auto label_of = [&](int response) {
    return std::string(gtk_button_get_label(
        GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response))));
  };
  EXPECT_EQ(label_of(GTK_RESPONSE_ACCEPT), "Surt i atura l'emissió");
  EXPECT_EQ(label_of(GTK_RESPONSE_CANCEL), "Cancel·la");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(answers, std::vector<bool>{true});

  GtkWidget* second = show_quit_dialog(window_, labels, [&](bool yes) { answers.push_back(yes); });
  gtk_dialog_response(GTK_DIALOG(second), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

// Quit asked again while the question shows: still one dialog, and only its own answer counts.
TEST_F(WindowTest, QuitAskedTwiceShowsOneDialog) {
  const auto dialogs = [] {
    int n = 0;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) n += GTK_IS_MESSAGE_DIALOG(w->data) ? 1 : 0;
    g_list_free(all);
    return n;
  };
  QuitDialog quit;
  std::vector<int> answered;
  quit.ask(window_, ShellLabels{}, [&](bool) { answered.push_back(1); });
  GtkWidget* first = quit.shown();
  ASSERT_TRUE(first);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(first); }));
  quit.ask(window_, ShellLabels{}, [&](bool) { answered.push_back(2); });
  EXPECT_EQ(quit.shown(), first);
  EXPECT_EQ(dialogs(), 1);

  gtk_dialog_response(GTK_DIALOG(first), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answered, std::vector<int>{1});
  EXPECT_FALSE(quit.shown());
  EXPECT_EQ(dialogs(), 0);
  // Answered, the next request asks anew.
  quit.ask(window_, ShellLabels{}, [&](bool) { answered.push_back(3); });
  ASSERT_TRUE(quit.shown());
  gtk_dialog_response(GTK_DIALOG(quit.shown()), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(answered, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace korvale::app
