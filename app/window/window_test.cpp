#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "app/shell/test_support.hpp"
#include "app/window/gui_test_support.hpp"
#include "app/window/quit_dialog.hpp"
#include "app/window/web_emitter.hpp"
#include "app/window/web_view.hpp"
#include "core/json/json.hpp"
#include "testing/env_guard.hpp"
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

TEST_F(WindowTest, ForeignNavigationsAndNewWindowsAreRefused) {
  evaluate(view_, "location.href = 'http://127.0.0.1:9/elsewhere'; 'ok'");
  EXPECT_EQ(evaluate(view_, "String(window.open('http://127.0.0.1:9/popup'))"), "null");
  // A page of our own origin still loads, so the refusal above had its time to act.
  webkit_web_view_load_uri(view_, "app://localhost/index.html#again");
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(view_) && evaluate(view_, "location.hash") == "#again";
  }));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), "app://localhost/index.html#again");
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
