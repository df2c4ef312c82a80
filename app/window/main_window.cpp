/*
 * Builds a GTK window around the web view and keeps the shell told whether the user can see it.
 * The constructor sets size and icons, places the page and connects its signals before it starts
 * the load. State, focus and configure events all lead to follow_visibility, which works the
 * answer out anew from the widget and iconified_. A close request is turned into a hide or a
 * minimise, or let through when close_action says so.
 */
#include "app/window/main_window.hpp"

#include <string>
#include <string_view>

#include "app/base/glib.hpp"
#include "app/config/config.hpp"
#include "app/shell/forwarders.hpp"
#include "app/shell/quit.hpp"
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
    // The stream reads the PNG bytes in place and, with no destroy notify, does not free them, so
    // they must outlive this round of the loop.
    GObjectHandle<GInputStream> in(
        g_memory_input_stream_new_from_data(png.data(), std::ssize(png), nullptr));
    GError* raw = nullptr;
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in.get(), nullptr, &raw)) {
      // The pixbuf's reference passes to the list, so the caller has to free the icons along with
      // it.
      icons = g_list_append(icons, icon);
      continue;
    }
    const GErrorHandle error(raw);
    log::warn(kTarget,
              "failed to load the default window icon from the application icon resource: {}: {}",
              i < names.size() ? names[i] : std::string_view("?"),
              error ? error->message : "unknown error");
  }
  return icons;
}

MainWindow::MainWindow(GtkApplication* app, std::shared_ptr<Shell> shell, WebKitWebView* view)
    : shell_(std::move(shell)),
      // Ours besides GTK's own reference to a toplevel, which the destroy gives up.
      window_(GTK_WINDOW(g_object_ref_sink(gtk_application_window_new(app)))),
      view_(view) {
  const WindowConfig& config = kAppConfig.window;
  gtk_window_set_title(window(), std::string(config.title).c_str());
  gtk_window_set_default_size(window(), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window(), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window(), GTK_WIN_POS_CENTER);
  GList* icons = load_window_icons(window_icons(), window_icon_names());
  gtk_window_set_icon_list(window(), icons);
  // The window holds its own references to the icons, so the list and those from loading can go.
  g_list_free_full(icons, g_object_unref);

  page_ = std::make_unique<WebProcessWatch>(view_, shell_, page_address());
  gtk_container_add(GTK_CONTAINER(window()), page_->widget());
  g_signal_connect(window(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window(), "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window(), "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window(), "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window(), "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  webkit_web_view_load_uri(view_, page_address().c_str());
}

MainWindow::~MainWindow() {
  // Handlers go first, so that nothing the destroy sets off calls into an object being torn down.
  // view_ is a plain pointer and is used before the widgets around it are destroyed.
  g_signal_handlers_disconnect_by_data(window(), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(GTK_WIDGET(window_.get()));
  window_.reset();
}

void MainWindow::show() {
  gtk_widget_show(GTK_WIDGET(window()));
  gtk_window_deiconify(window());
  gtk_window_present(window());
  // Set directly instead of through follow_visibility: after a minimise iconified_ stays true
  // until the window-state event arrives, and would still give false here.
  set_window_visible(*shell_, true);
}

void MainWindow::follow_visibility() {
  // GTK counts a minimised window as visible, hence the second condition.
  set_window_visible(*shell_, gtk_widget_get_visible(GTK_WIDGET(window())) && !iconified_);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  switch (close_action(w->shell_->quitting.load(), w->shell_->tray_usable())) {
    case CloseAction::close:
      // FALSE lets GTK's default handling go on, which destroys the window; the TRUE below
      // prevents that.
      return FALSE;
    case CloseAction::hide:
      gtk_widget_hide(GTK_WIDGET(w->window()));
      break;
    case CloseAction::minimise:
      gtk_window_iconify(w->window());
      break;
  }
  // Reported at once for both cases, since iconifying is only a request and its state event comes
  // later.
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
  // A freshly loaded page, after a reload too, has none of the state sent to the one before it.
  if (event == WEBKIT_LOAD_FINISHED) resend_state(*static_cast<MainWindow*>(self)->shell_);
}

}  // namespace korvale::app
