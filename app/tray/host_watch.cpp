/*
 * Keeps the shell's tray_host_usable flag in step with whether something on the desktop can show a
 * tray icon. Two sources feed it: the StatusNotifier watcher on the session bus with its host
 * property, and the owner of the X11 tray selection. Their callbacks store what they learn and
 * call evaluate, which combines it once the bus has answered and no property read is open. For a
 * minimized start a one-time timer shows the main window if the tray is still not usable. The
 * callbacks hold a raw pointer to the watch, so the destructor has to detach them.
 */
#include "app/tray/host_watch.hpp"

#include <gdk/gdk.h>

#include "app/tray/bus_names.hpp"
#include "core/log/log.hpp"

// Last: Xlib defines macros (Bool, None, Status) that other headers would trip over.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>

namespace korvale::app::tray {
namespace {

constexpr std::string_view kTarget = "app::tray";

constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";

// A property that cannot be read counts as a registered host: the icon may well be shown.
bool host_from(GVariant* value) {
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    return g_variant_get_boolean(value);
  }
  return true;
}

}  // namespace

// The X11 tray manager's selection, followed through XFixes.
struct TrayHostWatch::XSelection {
  Display* display = nullptr;
  Atom atom = None;
  // The X server assigns extension event numbers at run time, so an event is known by this base
  // plus its XFixes offset.
  int event_base = 0;
  bool filtering = false;

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* w = static_cast<TrayHostWatch*>(self);
    const auto* event = static_cast<XEvent*>(xevent);
    if (event->type == w->x_->event_base + XFixesSelectionNotify) {
      const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(event);
      if (notify->selection == w->x_->atom) {
        // Owned only if an owner was set and it is a real window. The other subtypes, the owner's
        // window destroyed or its client closed, count as no owner.
        w->xembed_changed(notify->subtype == XFixesSetSelectionOwnerNotify &&
                          notify->owner != None);
      }
    }
    // Events are only watched, so they are passed on to the rest of GDK.
    return GDK_FILTER_CONTINUE;
  }
};

TrayHostWatch::TrayHostWatch(std::shared_ptr<Shell> shell, std::shared_ptr<Ui> ui)
    : shell_(std::move(shell)), ui_(std::move(ui)), x_(std::make_unique<XSelection>()) {}

std::unique_ptr<TrayHostWatch> TrayHostWatch::start(std::shared_ptr<Shell> shell,
                                                    std::shared_ptr<Ui> ui, Options options) {
  std::unique_ptr<TrayHostWatch> w(new TrayHostWatch(std::move(shell), std::move(ui)));
  // Comes first so that the X11 state is known when the bus callbacks first evaluate.
  w->start_xembed();
  w->watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                  on_appeared, on_vanished, w.get(), nullptr);
  if (options.started_minimized) {
    // Without a tray icon there is nothing to wait for: the window is shown at once, or the user
    // could not reach the program. With one, the tray gets the grace time to become usable.
    if (!w->shell_->tray_created()) {
      w->ui_->show_main_window();
    } else {
      w->grace_id_ = g_timeout_add(static_cast<guint>(options.grace.count()), on_grace, w.get());
    }
  }
  return w;
}

TrayHostWatch::~TrayHostWatch() {
  if (grace_id_) g_source_remove(grace_id_);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  forget_watcher();
  if (x_->filtering) gdk_window_remove_filter(nullptr, XSelection::filter, this);
}

void TrayHostWatch::start_xembed() {
  GdkDisplay* display = gdk_display_get_default();
  // On a display that is not X11 there is no such selection, and the bus alone decides.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  x_->display = GDK_DISPLAY_XDISPLAY(display);
  x_->atom = XInternAtom(x_->display, "_NET_SYSTEM_TRAY_S0", False);
  int error_base = 0;
  if (XFixesQueryExtension(x_->display, &x_->event_base, &error_base)) {
    XFixesSelectSelectionInput(x_->display, DefaultRootWindow(x_->display), x_->atom,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    gdk_window_add_filter(nullptr, XSelection::filter, this);
    x_->filtering = true;
  }
  // Asked after the events were requested, so a change in between is not missed. Without XFixes
  // this single answer is never updated.
  xembed_ = XGetSelectionOwner(x_->display, x_->atom) != None;
}

void TrayHostWatch::xembed_changed(bool owned) {
  xembed_ = owned;
  evaluate();
}

void TrayHostWatch::on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                                gpointer self) {
  auto* w = static_cast<TrayHostWatch*>(self);
  // The watcher may have been replaced by a new owner, so subscriptions and reads tied to the old
  // one are dropped first.
  w->forget_watcher();
  w->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  w->owner_ = owner;
  // Bound to the owner's unique name, with the interface as first argument, so changes to other
  // interfaces are not delivered.
  w->properties_id_ = g_dbus_connection_signal_subscribe(
      bus, owner, kProperties, "PropertiesChanged", kWatcherPath, kWatcher,
      G_DBUS_SIGNAL_FLAGS_NONE, on_properties, w, nullptr);
  // Watchers that announce a late host by signal rather than by property change.
  w->registered_id_ = g_dbus_connection_signal_subscribe(
      bus, owner, kWatcher, "StatusNotifierHostRegistered", kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_registered, w, nullptr);
  w->answered_ = true;
  w->watcher_ = true;
  w->read_host();
}

// GIO also calls this when the name has no owner at the start or the bus cannot be reached, so a
// desktop without a watcher gets its answer too. host_ may keep an old value, which does not count
// while watcher_ is false.
void TrayHostWatch::on_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* w = static_cast<TrayHostWatch*>(self);
  w->forget_watcher();
  w->answered_ = true;
  w->watcher_ = false;
  w->evaluate();
}

// Can be called repeatedly: ids are zeroed and handles emptied. The connection is let go last,
// since unsubscribing needs it.
void TrayHostWatch::forget_watcher() {
  if (reading_) g_cancellable_cancel(reading_.get());
  reading_.reset();
  if (bus_) {
    if (properties_id_) g_dbus_connection_signal_unsubscribe(bus_.get(), properties_id_);
    if (registered_id_) g_dbus_connection_signal_unsubscribe(bus_.get(), registered_id_);
  }
  properties_id_ = registered_id_ = 0;
  bus_.reset();
}

// Needs bus_ and owner_ from on_appeared. A newer read cancels the older one, so only the latest
// reply counts.
void TrayHostWatch::read_host() {
  if (reading_) g_cancellable_cancel(reading_.get());
  reading_.reset(g_cancellable_new());
  g_dbus_connection_call(bus_.get(), owner_.c_str(), kWatcherPath, kProperties, "Get",
                         g_variant_new("(ss)", kWatcher, kHostProperty), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, reading_.get(), on_host_read, this);
}

void TrayHostWatch::on_host_read(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* raw_error = nullptr;
  const GVariantHandle reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw_error));
  const GErrorHandle error(raw_error);
  // The watch that asked may be gone: touch nothing.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* w = static_cast<TrayHostWatch*>(self);
  // Cleared before evaluate, which returns early while a read is open.
  w->reading_.reset();
  GVariant* raw_value = nullptr;
  // Any other failure leaves the value null, which host_from takes as a registered host.
  if (reply) g_variant_get(reply.get(), "(v)", &raw_value);
  const GVariantHandle value(raw_value);
  w->host_ = host_from(value.get());
  w->evaluate();
}

void TrayHostWatch::on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer self) {
  auto* w = static_cast<TrayHostWatch*>(self);
  // The lookups below rely on this shape: interface name, changed properties, names of invalidated
  // ones.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const GVariantHandle value(g_variant_lookup_value(
      GVariantHandle(g_variant_get_child_value(parameters, 1)).get(), kHostProperty, nullptr));
  if (value) {
    w->host_ = host_from(value.get());
    // With a read still open its reply will evaluate, so nothing is done twice.
    if (!w->reading_) w->evaluate();
    return;
  }
  // The names borrow from the parameters: only the array is ours.
  const gchar** raw_invalidated = nullptr;
  g_variant_get_child(parameters, 2, "^a&s", &raw_invalidated);
  const GMallocHandle<const gchar*> invalidated(raw_invalidated);
  bool ours = false;
  for (auto** name = invalidated.get(); name && *name; ++name)
    ours = ours || g_str_equal(*name, kHostProperty);
  // An invalidated property is announced without its new value, so it has to be fetched.
  if (ours) w->read_host();
}

void TrayHostWatch::on_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant*, gpointer self) {
  static_cast<TrayHostWatch*>(self)->read_host();
}

gboolean TrayHostWatch::on_grace(gpointer self) {
  auto* w = static_cast<TrayHostWatch*>(self);
  // The source is removed on return, so the destructor must not remove it by this id again.
  w->grace_id_ = 0;
  if (!w->shell_->tray_usable()) w->ui_->show_main_window();
  return G_SOURCE_REMOVE;
}

void TrayHostWatch::evaluate() {
  // Until the bus has answered (and the host property with it) the state is not known yet.
  if (!answered_ || reading_) return;
  // Either way is enough. A watcher without a host and no X11 owner gives false; the same with an
  // X11 owner gives true.
  const bool usable = (watcher_ && host_) || xembed_;
  const bool was = shell_->tray_host_usable.exchange(usable);
  // Only changes are logged, except that the first known state is logged even if it equals the
  // flag's old value.
  if (was == usable && !first_) return;
  first_ = false;
  log::info(kTarget, "tray: created={} host_available={}", shell_->tray_created(), usable);
}

std::unique_ptr<TrayHostWatch> watch_tray_host(std::shared_ptr<Shell> shell, std::shared_ptr<Ui> ui,
                                               TrayHostWatch::Options options) {
  return TrayHostWatch::start(std::move(shell), std::move(ui), options);
}

}  // namespace korvale::app::tray
