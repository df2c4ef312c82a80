#include "app/window/main_window.hpp"

#include <string>
#include <string_view>

#include "app/config/config.hpp"
#include "app/shell/forwarders.hpp"
#include "app/shell/quit.hpp"
#include "app/window/gobject.hpp"
#include "app/window/web_view.hpp"
#include "core/log/log.hpp"

namespace korvale::app {
namespace {

constexpr std::string_view kTarget = "app::window";

}  // namespace

GList* load_window_icons(std::span<const std::span<const unsigned char>> pngs,
                         std::span<const std::string_view> names) {
  GList* icons = nullptr;
  for (std::size_t i = 0; i < pngs.size(); ++i) {
    const auto png = pngs[i];
    GObjectHandle<GInputStream> in(
        g_memory_input_stream_new_from_data(png.data(), std::ssize(png), nullptr));
    GError* error = nullptr;
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in.get(), nullptr, &error)) {
      icons = g_list_append(icons, icon);
      continue;
    }
    log::warn(kTarget,
              "failed to load the default window icon from the application icon resource: {}: {}",
              i < names.size() ? names[i] : std::string_view("?"),
              error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
  return icons;
}

MainWindow::MainWindow(GtkApplication* app, std::shared_ptr<Shell> shell, WebKitWebView* view)
    : shell_(std::move(shell)), window_(GTK_WINDOW(gtk_application_window_new(app))), view_(view) {
  const WindowConfig& config = kAppConfig.window;
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, std::string(config.title).c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  GList* icons = load_window_icons(window_icons(), window_icon_names());
  gtk_window_set_icon_list(window_, icons);
  g_list_free_full(icons, g_object_unref);

  page_ = std::make_unique<WebProcessWatch>(view_, shell_, page_address());
  gtk_container_add(GTK_CONTAINER(window_), page_->widget());
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  webkit_web_view_load_uri(view_, page_address().c_str());
}

MainWindow::~MainWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void MainWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
  set_window_visible(*shell_, true);
}

void MainWindow::follow_visibility() {
  set_window_visible(*shell_, gtk_widget_get_visible(GTK_WIDGET(window_)) && !iconified_);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  switch (close_action(w->shell_->quitting.load(), w->shell_->tray_usable())) {
    case CloseAction::close:
      return FALSE;
    case CloseAction::hide:
      gtk_widget_hide(GTK_WIDGET(w->window_));
      break;
    case CloseAction::minimise:
      gtk_window_iconify(w->window_);
      break;
  }
  set_window_visible(*w->shell_, false);
  return TRUE;
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  w->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->follow_visibility();
  return FALSE;
}

gboolean MainWindow::on_focus(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<MainWindow*>(self)->follow_visibility();
  return FALSE;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<MainWindow*>(self)->follow_visibility();
  return FALSE;
}

void MainWindow::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) resend_state(*static_cast<MainWindow*>(self)->shell_);
}

}  // namespace korvale::app
