#pragma once
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/base/glib.hpp"
#include "app/shell/shell.hpp"
#include "app/tray/tray.hpp"

namespace korvale::app::tray {

// How long a minimised start waits for something to show the icon before it shows the window.
inline constexpr std::chrono::milliseconds kHostGrace{5000};

// Follows whether anything shows the tray icon: a StatusNotifierWatcher on the session bus whose
// host is registered (a property that cannot be read counts as registered), or an X11 tray
// manager for the library's XEmbed fallback. Each change swaps the shell's tray_host_usable and
// is logged, so the window never hides behind an icon nobody sees. A minimised start shows the
// window when the grace has passed without a usable tray. Main thread; following ends with it.
class TrayHostWatch {
 public:
  struct Options {
    bool started_minimized = false;
    std::chrono::milliseconds grace = kHostGrace;
  };

  static std::unique_ptr<TrayHostWatch> start(std::shared_ptr<Shell> shell, std::shared_ptr<Ui> ui,
                                              Options options);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

 private:
  TrayHostWatch(std::shared_ptr<Shell> shell, std::shared_ptr<Ui> ui);

  static void on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self);
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer self);
  static void on_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant*, gpointer self);
  static void on_host_read(GObject* bus, GAsyncResult* result, gpointer self);
  static gboolean on_grace(gpointer self);

  void read_host();
  void forget_watcher();
  void start_xembed();
  void xembed_changed(bool owned);
  void evaluate();

  std::shared_ptr<Shell> shell_;
  std::shared_ptr<Ui> ui_;
  guint watch_id_ = 0;
  guint grace_id_ = 0;
  GObjectHandle<GDBusConnection> bus_;
  std::string owner_;
  guint properties_id_ = 0;
  guint registered_id_ = 0;
  GObjectHandle<GCancellable> reading_;
  bool answered_ = false;  // the bus watch has said whether the watcher is there
  bool watcher_ = false;
  bool host_ = false;
  bool xembed_ = false;
  bool first_ = true;
  struct XSelection;
  std::unique_ptr<XSelection> x_;
};

// Starts following the tray host. Main thread, once, after the tray was made (or not).
std::unique_ptr<TrayHostWatch> watch_tray_host(std::shared_ptr<Shell> shell, std::shared_ptr<Ui> ui,
                                               TrayHostWatch::Options options);

}  // namespace korvale::app::tray
