#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <span>
#include <string_view>

#include "app/shell/shell.hpp"
#include "app/window/web_process_watch.hpp"

namespace korvale::app {

// The window "main": created hidden at the configured size, with its minimum size as geometry
// hints, the icons and the web view loading the page. It follows its own visibility into the
// shell, and a close request hides or minimises it unless the user is quitting. Main thread.
// The PNG icons that load, in order, for gtk_window_set_icon_list; each that does not is left
// out with a warning naming it (`names`, in the same order) and the reason. Main thread.
GList* load_window_icons(std::span<const std::span<const unsigned char>> pngs,
                         std::span<const std::string_view> names);

class MainWindow {
 public:
  MainWindow(GtkApplication* app, std::shared_ptr<Shell> shell, WebKitWebView* view);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_.get(); }
  WebKitWebView* view() const { return view_; }
  // Shows, restores and focuses the window; the page then gets the latest snapshot.
  void show();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void follow_visibility();

  std::shared_ptr<Shell> shell_;
  GObjectHandle<GtkWindow> window_;
  WebKitWebView* view_;
  std::unique_ptr<WebProcessWatch> page_;  // holds the view in the window
  bool iconified_ = false;
};

}  // namespace korvale::app
