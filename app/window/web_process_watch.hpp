#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "app/base/glib.hpp"
#include "app/shell/shell.hpp"

namespace korvale::app {

// Why WebKit's web process ended, as the log says it: "crashed", "exceeded its memory limit",
// "was ended by the program".
std::string_view end_reason(WebKitWebProcessTerminationReason reason);

// The page's renderer ends now and then (a driver fault, memory): each end is answered by loading
// the page again, until the third end within a minute, which shows the message instead. Plain
// state; main thread.
class ReloadBudget {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr int kEnds = 3;
  static constexpr std::chrono::seconds kWithin{60};

  // An end at `now`: true when the page is to be loaded again.
  bool reload_after_end(Time now);
  // The user asked to try again: earlier ends no longer count.
  void forget() { ends_.clear(); }

 private:
  std::deque<Time> ends_;
};

// Holds the web view in the window and brings the page back when its web process ends: a
// warning in the log, the page loaded again (it then asks for its state as after a first start),
// and after too many ends a plain native message with the reason and a button that tries again,
// in the page's language (the shell labels). The engine and the tray never depend on it.
// Main thread.
class WebProcessWatch {
 public:
  // `page` is the address the page is loaded from; the shell's clock times the ends.
  WebProcessWatch(WebKitWebView* view, std::shared_ptr<Shell> shell, std::string page);
  ~WebProcessWatch();
  WebProcessWatch(const WebProcessWatch&) = delete;
  WebProcessWatch& operator=(const WebProcessWatch&) = delete;

  // What goes into the window: the view, or the message in its place.
  GtkWidget* widget() const { return stack_.get(); }
  bool showing_message() const;

  // The message's parts, for the tests.
  GtkLabel* message_title() const { return GTK_LABEL(title_.get()); }
  GtkLabel* message_body() const { return GTK_LABEL(body_.get()); }
  GtkButton* retry_button() const { return GTK_BUTTON(retry_.get()); }

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer self);
  static void on_retry(GtkButton*, gpointer self);
  void show_message(WebKitWebProcessTerminationReason reason);
  void load_page();

  // Held beyond the window's life: the window destroys its widgets before this goes.
  GObjectHandle<WebKitWebView> view_;
  std::shared_ptr<Shell> shell_;
  const std::string page_;
  ReloadBudget budget_;
  GObjectHandle<GtkWidget> stack_;
  GObjectHandle<GtkWidget> title_;
  GObjectHandle<GtkWidget> body_;
  GObjectHandle<GtkWidget> retry_;
};

}  // namespace korvale::app
