#pragma once
#include <gio/gio.h>

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvale::testkit {

// An item that registered with the watcher: its bus name and object path.
struct RegisteredItem {
  std::string bus_name;
  std::string path;
};

// A StatusNotifierWatcher on the bus at an address: owns "org.kde.StatusNotifierWatcher", takes
// item registrations (an item registered again is listed once, as real watchers do) and says
// whether a host is registered (IsStatusNotifierHostRegistered, changes sent as
// PropertiesChanged). It runs on a thread and main context of its own; the destructor gives the
// name up. Any thread.
class FakeWatcher {
 public:
  static std::expected<std::unique_ptr<FakeWatcher>, std::string> start(const std::string& address,
                                                                        bool host);
  ~FakeWatcher();
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  void set_host(bool host);
  // The next `count` RegisterStatusNotifierItem calls are answered but lost: the item is neither
  // listed nor announced, as when a registration never reached the watcher.
  void lose_registrations(int count);
  std::vector<RegisteredItem> items() const;

 private:
  FakeWatcher() = default;
  void run_on_thread(void (*fn)(FakeWatcher*));
  static void register_object(FakeWatcher* w);
  static void emit_host(FakeWatcher* w);
  static void unregister(FakeWatcher* w);
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint object_id_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  bool host_ = true;
  std::vector<RegisteredItem> items_;
  int to_lose_ = 0;
  std::string error_;
};

}  // namespace korvale::testkit
