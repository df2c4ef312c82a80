#include "app/tray/indicator.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <span>
#include <stdexcept>

#include "app/base/glib.hpp"
#include "app/base/main_loop.hpp"
#include "app/tray/pictures.hpp"
#include "app/tray/registration.hpp"
#include "core/persist/atomic_write.hpp"
#include "core/persist/dirs.hpp"
#include "core/platform/data_dir.hpp"

namespace korvale::app::tray {
namespace {

constexpr const char* kIndicatorId = "main";
// Where the library exports the item for that id.
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/main";

// What the menu's handlers reach. Lives as long as the widgets.
struct Actions {
  std::weak_ptr<Shell> shell;
  std::shared_ptr<Ui> ui;
};

// The widgets, touched on the main thread only; the hand-overs keep them alive.
struct Widgets {
  GObjectHandle<AppIndicator> indicator;
  GObjectHandle<GtkWidget> menu;
  GtkWidget* show = nullptr;
  GtkWidget* toggle = nullptr;
  GtkWidget* quit = nullptr;
  std::unique_ptr<Actions> actions;
  GObjectHandle<GDBusConnection> bus;
  std::unique_ptr<ItemRegistration> registration;

  Widgets() = default;
  Widgets(const Widgets&) = delete;
  Widgets& operator=(const Widgets&) = delete;
  // The registration and the icon go before the menu they show, the bus after it.
  ~Widgets() {
    registration.reset();
    indicator.reset();
    if (menu) gtk_widget_destroy(menu.get());
    menu.reset();
  }
};

class IndicatorBackend final : public Backend {
 public:
  explicit IndicatorBackend(std::shared_ptr<Widgets> widgets) : widgets_(std::move(widgets)) {}

  void apply(Change change) override {
    // Queued, never inline: the hand-overs reach the widgets in the order they were made.
    post_to_main([w = widgets_, c = std::move(change)] {
      if (c.picture) {
        const std::string name(*c.picture ? kOnAirIcon : kStandbyIcon);
        app_indicator_set_icon_full(w->indicator.get(), name.c_str(), c.tooltip.c_str());
      }
      app_indicator_set_title(w->indicator.get(), c.tooltip.c_str());
      gtk_menu_item_set_label(GTK_MENU_ITEM(w->toggle), c.toggle_text.c_str());
      gtk_widget_set_sensitive(w->toggle, c.toggle_enabled);
    });
  }

  void set_menu_texts(std::string show, std::string quit) override {
    post_to_main([w = widgets_, show = std::move(show), quit = std::move(quit)] {
      gtk_menu_item_set_label(GTK_MENU_ITEM(w->show), show.c_str());
      gtk_menu_item_set_label(GTK_MENU_ITEM(w->quit), quit.c_str());
    });
  }

 private:
  std::shared_ptr<Widgets> widgets_;
};

void on_show(GtkMenuItem*, gpointer data) { static_cast<Actions*>(data)->ui->show_main_window(); }

void on_toggle_item(GtkMenuItem*, gpointer data) {
  auto* actions = static_cast<Actions*>(data);
  if (auto shell = actions->shell.lock()) on_toggle(shell, actions->ui);
}

void on_quit(GtkMenuItem*, gpointer data) { static_cast<Actions*>(data)->ui->request_quit(); }

GtkWidget* add_item(GtkWidget* menu, const std::string& text, GCallback handler, Actions* actions) {
  GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
  g_signal_connect(item, "activate", handler, actions);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

// Narrows the window in which the library makes its watcher proxy before its own asynchronous
// connection to the session bus has arrived (the item then never registers): connected first,
// it mostly arrives first. ItemRegistration mends the rest.
GDBusConnection* connect_session_bus() {
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// The library's XEmbed fallback (no watcher on the bus) adds the pictures' folder to the icon
// theme's search path on its first icon update, but its test for the folder reads past the end
// of the path list until it meets a null entry: with some heap layouts that runs into an unmapped
// page and the program dies in the library. Once the folder is in the list, the test finds it
// within bounds and stops there.
void add_icon_search_path(const std::string& dir) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &path, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(path[i], dir.c_str()) == 0;
  g_strfreev(path);
  if (!present) gtk_icon_theme_append_search_path(theme, dir.c_str());
}

std::expected<std::filesystem::path, std::string> write_pictures() {
  const auto dir = picture_dir();
  if (auto made = persist::create_private_dirs(dir); !made) {
    return std::unexpected(
        fmt::format("cannot create the folder {}: {}", dir.string(), made.error().message()));
  }
  const std::pair<std::string_view, std::span<const unsigned char>> pictures[] = {
      {kStandbyIcon, standby_picture()}, {kOnAirIcon, on_air_picture()}};
  for (const auto& [name, png] : pictures) {
    const auto path = dir / fmt::format("{}.png", name);
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (auto written = persist::atomic_write(path, bytes, false); !written) {
      return std::unexpected(
          fmt::format("cannot write {}: {}", path.string(), written.error().message()));
    }
  }
  return dir;
}

std::expected<std::shared_ptr<TrayHandles>, std::string> build(
    const std::shared_ptr<Shell>& shell, std::shared_ptr<Ui> ui,
    ItemRegistration::Options registration) {
  const ShellLabels labels = shell->labels();
  auto dir = write_pictures();
  if (!dir) return std::unexpected(dir.error());

  auto w = std::make_shared<Widgets>();
  w->bus.reset(connect_session_bus());
  w->actions = std::make_unique<Actions>(Actions{shell, std::move(ui)});
  w->menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  w->show = add_item(w->menu.get(), labels.show, G_CALLBACK(on_show), w->actions.get());
  w->toggle =
      add_item(w->menu.get(), labels.go_on_air, G_CALLBACK(on_toggle_item), w->actions.get());
  gtk_widget_set_sensitive(w->toggle, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(w->menu.get()), gtk_separator_menu_item_new());
  w->quit = add_item(w->menu.get(), labels.quit, G_CALLBACK(on_quit), w->actions.get());
  gtk_widget_show_all(w->menu.get());

  const std::string icon(kStandbyIcon);
  // The same text as the indicator's: the library compares the two as strings.
  const std::string theme_path = dir->string();
  add_icon_search_path(theme_path);
  w->indicator.reset(app_indicator_new_with_path(
      kIndicatorId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_path.c_str()));
  AppIndicator* indicator = w->indicator.get();
  if (!indicator) return std::unexpected("the tray icon could not be made");
  // No tooltip in this protocol: the title is what hosts show on hovering.
  app_indicator_set_title(indicator, creation_tooltip(labels).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(w->menu.get()));
  // There is no left-click event (the host opens the menu); the middle click shows the window.
  app_indicator_set_secondary_activate_target(indicator, w->show);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  if (w->bus) w->registration = ItemRegistration::start(w->bus.get(), kItemPath, registration);
  return std::make_shared<TrayHandles>(std::make_unique<IndicatorBackend>(std::move(w)));
}

}  // namespace

std::filesystem::path picture_dir() {
  return std::filesystem::path(g_get_user_runtime_dir()) / platform::kAppDirName / "tray";
}

std::expected<std::shared_ptr<TrayHandles>, std::string> create(
    const std::shared_ptr<Shell>& shell, std::shared_ptr<Ui> ui,
    ItemRegistration::Options registration) {
  try {
    return build(shell, std::move(ui), registration);
  } catch (...) {
    return std::unexpected("the tray backend panicked (AppIndicator library missing?)");
  }
}

}  // namespace korvale::app::tray
