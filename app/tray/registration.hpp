#pragma once
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/base/glib.hpp"

namespace korvale::app::tray {

// Makes sure a StatusNotifierWatcher knows of the item. AppIndicator registers the item itself,
// but it can lose the registration for good: when it hears of the watcher before its own
// connection to the session bus has arrived, it makes its watcher proxy without a connection and
// never calls the watcher (the icon then never shows). So, whenever a watcher is on the bus, a
// grace after its appearance and again after each repair, its RegisteredStatusNotifierItems are
// read; while the item is not among them and answers on the bus, it is registered from here, on
// the same connection, as the library would have done. After the last check without it, one line
// says the icon is given up. Main thread; following ends with it.
class ItemRegistration {
 public:
  struct Options {
    std::chrono::milliseconds grace{2000};
    int checks = 5;  // readings of the watcher's items per appearance, the last one only looks
  };

  // bus: the connection the item is exported on; path: its object path.
  static std::unique_ptr<ItemRegistration> start(GDBusConnection* bus, std::string path,
                                                 Options options);
  ~ItemRegistration();
  ItemRegistration(const ItemRegistration&) = delete;
  ItemRegistration& operator=(const ItemRegistration&) = delete;

 private:
  ItemRegistration(GDBusConnection* bus, std::string path, Options options);

  struct Reply;
  static ItemRegistration* answered(GObject* bus, GAsyncResult* result, gpointer self,
                                    Reply& reply);

  static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self);
  static gboolean on_grace(gpointer self);
  static void on_items(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_item_answered(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);

  void schedule();
  void stop();
  bool listed(GVariant* items) const;
  GCancellable* fresh_cancellable();

  const GObjectHandle<GDBusConnection> bus_;
  const std::string path_;
  const Options options_;
  guint watch_id_ = 0;
  guint grace_id_ = 0;
  GObjectHandle<GCancellable> calling_;
  std::string owner_;  // the watcher's unique name, while one is there
  int checks_left_ = 0;
};

}  // namespace korvale::app::tray
