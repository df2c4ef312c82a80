#include "app/tray/registration.hpp"

#include "app/tray/bus_names.hpp"
#include "core/log/log.hpp"

namespace korvale::app::tray {
namespace {

constexpr std::string_view kTarget = "app::tray";

}  // namespace

// The reply of a call. Once the call was cancelled the registration that made it may be gone,
// and nothing of it may be touched.
struct ItemRegistration::Reply {
  GVariantHandle value;
  GErrorHandle error;
};

// The registration a reply belongs to, with its call finished; none when the call was cancelled.
ItemRegistration* ItemRegistration::answered(GObject* bus, GAsyncResult* result, gpointer self,
                                             Reply& reply) {
  GError* error = nullptr;
  reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
  reply.error.reset(error);
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return nullptr;
  auto* r = static_cast<ItemRegistration*>(self);
  r->calling_.reset();
  return r;
}

ItemRegistration::ItemRegistration(GDBusConnection* bus, std::string path, Options options)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), path_(std::move(path)), options_(options) {}

std::unique_ptr<ItemRegistration> ItemRegistration::start(GDBusConnection* bus, std::string path,
                                                          Options options) {
  std::unique_ptr<ItemRegistration> r(new ItemRegistration(bus, std::move(path), options));
  // On the connection at hand: this watch cannot hear of the watcher before it has a bus.
  r->watch_id_ = g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                on_appeared, on_vanished, r.get(), nullptr);
  return r;
}

ItemRegistration::~ItemRegistration() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  stop();
}

void ItemRegistration::on_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                   gpointer self) {
  auto* r = static_cast<ItemRegistration*>(self);
  r->stop();
  r->owner_ = owner;
  r->checks_left_ = r->options_.checks;
  r->schedule();
}

void ItemRegistration::on_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* r = static_cast<ItemRegistration*>(self);
  r->stop();
  r->owner_.clear();
}

void ItemRegistration::stop() {
  if (grace_id_) g_source_remove(grace_id_);
  grace_id_ = 0;
  if (calling_) g_cancellable_cancel(calling_.get());
  calling_.reset();
}

GCancellable* ItemRegistration::fresh_cancellable() {
  calling_.reset(g_cancellable_new());
  return calling_.get();
}

void ItemRegistration::schedule() {
  if (checks_left_ <= 0) return;
  grace_id_ = g_timeout_add(static_cast<guint>(options_.grace.count()), on_grace, this);
}

gboolean ItemRegistration::on_grace(gpointer self) {
  auto* r = static_cast<ItemRegistration*>(self);
  r->grace_id_ = 0;
  --r->checks_left_;
  g_dbus_connection_call(r->bus_.get(), r->owner_.c_str(), kWatcherPath, kProperties, "Get",
                         g_variant_new("(ss)", kWatcher, "RegisteredStatusNotifierItems"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, r->fresh_cancellable(),
                         on_items, r);
  return G_SOURCE_REMOVE;
}

// Watchers list an item as its bus name and object path, or as its bus name alone.
bool ItemRegistration::listed(GVariant* items) const {
  const gchar* unique = g_dbus_connection_get_unique_name(bus_.get());
  if (!unique) return false;
  const std::string name = unique;
  const std::string full = name + path_;
  GVariantIter iter;
  g_variant_iter_init(&iter, items);
  const gchar* entry = nullptr;
  while (g_variant_iter_next(&iter, "&s", &entry)) {
    if (full == entry || name == entry) return true;
  }
  return false;
}

void ItemRegistration::on_items(GObject* bus, GAsyncResult* result, gpointer self) {
  Reply reply;
  auto* r = answered(bus, result, self, reply);
  if (!r) return;
  GVariant* raw_items = nullptr;
  if (reply.value) g_variant_get(reply.value.get(), "(v)", &raw_items);
  const GVariantHandle items(raw_items);
  if (!items || !g_variant_is_of_type(items.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
    log::info(kTarget,
              "tray: the watcher's items cannot be read ({}); the icon's registration "
              "is left unchecked",
              reply.error ? reply.error->message : "not a list of names");
    return;
  }
  if (r->listed(items.get())) return;
  if (r->checks_left_ <= 0) {
    log::warn(kTarget,
              "tray: the icon is still not among the watcher's items after {} checks; giving up, "
              "it may not be shown",
              r->options_.checks);
    return;
  }
  // Registered only while it answers: a host that hears of it reads it at once.
  g_dbus_connection_call(r->bus_.get(), g_dbus_connection_get_unique_name(r->bus_.get()),
                         r->path_.c_str(), kProperties, "Get", g_variant_new("(ss)", kItem, "Id"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, r->fresh_cancellable(),
                         on_item_answered, r);
}

void ItemRegistration::on_item_answered(GObject* bus, GAsyncResult* result, gpointer self) {
  Reply reply;
  auto* r = answered(bus, result, self, reply);
  if (!r) return;
  if (!reply.value) {
    r->schedule();  // not on the bus yet: the library has not had its connection
    return;
  }
  log::info(kTarget, "tray: the icon is not among the watcher's items; registering it");
  g_dbus_connection_call(r->bus_.get(), r->owner_.c_str(), kWatcherPath, kWatcher,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", r->path_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, r->fresh_cancellable(), on_registered,
                         r);
}

void ItemRegistration::on_registered(GObject* bus, GAsyncResult* result, gpointer self) {
  Reply reply;
  auto* r = answered(bus, result, self, reply);
  if (!r) return;
  if (reply.error) {
    log::info(kTarget, "tray: the watcher refused the icon: {}", reply.error->message);
  }
  r->schedule();  // the next check tells whether it took
}

}  // namespace korvale::app::tray
