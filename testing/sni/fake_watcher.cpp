/*
 * Plays the tray watcher on a D-Bus bus. start() connects, starts a thread with its own main loop,
 * registers the object on that thread and then claims the name; from then on the loop answers
 * method calls and property reads. Work that must happen on the loop, such as the host signals and
 * the removal of the object, goes through run_on_thread, which waits for it. mutex_ guards the
 * host flag, the item list and the count of registrations to lose, which callers and the loop
 * share.
 */
#include "testing/sni/fake_watcher.hpp"

#include <algorithm>
#include <future>

namespace korvale::testkit {
namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

// Each early return destroys the half-built watcher, so the destructor has to cope with any stage:
// no connection, no thread, or no name owned.
std::expected<std::unique_ptr<FakeWatcher>, std::string> FakeWatcher::start(
    const std::string& address, bool host) {
  std::unique_ptr<FakeWatcher> w(new FakeWatcher);
  w->host_ = host;
  GError* error = nullptr;
  // A new connection rather than the process's shared one, so the destructor can close it without
  // cutting off others.
  w->bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!w->bus_) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("cannot connect to the bus: " + text);
  }
  w->context_ = g_main_context_new();
  w->loop_ = g_main_loop_new(w->context_, FALSE);
  std::promise<void> running;
  w->thread_ = std::thread([raw = w.get(), &running] {
    // Must come before the registration: GDBus delivers an object's calls to the context that was
    // the thread's default when the object was registered.
    g_main_context_push_thread_default(raw->context_);
    register_object(raw);
    running.set_value();
    g_main_loop_run(raw->loop_);
    g_main_context_pop_thread_default(raw->context_);
  });
  running.get_future().wait();
  // The thread writes error_ before it fulfils the promise, so it can be read here without the
  // mutex.
  if (!w->error_.empty()) return std::unexpected(w->error_);
  // Owned only now: a client that sees the name finds the object in place.
  GVariant* reply = g_dbus_connection_call_sync(
      w->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  if (!reply) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("cannot own the watcher's name: " + text);
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // A name held by another connection comes back as a normal reply, not as a GError, so the number
  // has to be checked too. Only 1 makes this connection the owner.
  if (answer != 1) return std::unexpected("the watcher's name is owned already");
  return w;
}

FakeWatcher::~FakeWatcher() {
  if (thread_.joinable()) {
    // Must come before the quit. The running loop dispatches this job, so its end shows that
    // g_main_loop_run has begun; a quit sent before that would be lost and the join would hang.
    run_on_thread(unregister);
    g_main_loop_quit(loop_);
    thread_.join();
  }
  if (bus_) {
    // Given up before the reply comes, so the next watcher or watch finds the name free.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", kName), nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000,
        nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
}

// Queues fn on the loop's context and blocks until it has run, which is why the job can live on
// this stack frame. Callers must not hold mutex_, since fn may take it.
void FakeWatcher::run_on_thread(void (*fn)(FakeWatcher*)) {
  struct Job {
    void (*fn)(FakeWatcher*);
    FakeWatcher* w;
    std::promise<void> done;
  } job{fn, this, {}};
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        j->fn(j->w);
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  job.done.get_future().wait();
}

void FakeWatcher::register_object(FakeWatcher* w) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, &error);
  // There is no setter, as each property in kXml is read-only.
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  w->object_id_ = g_dbus_connection_register_object(w->bus_, kPath, node->interfaces[0], &vtable, w,
                                                    nullptr, &error);
  // start() reads the failure from error_; an id of 0 tells unregister that there is nothing to
  // remove.
  if (!w->object_id_) {
    w->error_ = error->message;
    g_error_free(error);
  }
  g_dbus_node_info_unref(node);
}

void FakeWatcher::unregister(FakeWatcher* w) {
  if (w->object_id_) g_dbus_connection_unregister_object(w->bus_, w->object_id_);
  w->object_id_ = 0;
}

void FakeWatcher::set_host(bool host) {
  {
    std::lock_guard lock(mutex_);
    host_ = host;
  }
  // Called with the mutex released: emit_host locks it on the loop's thread while this thread
  // waits, so holding it here would deadlock. The signals go out even when the value did not
  // change.
  run_on_thread(emit_host);
}

void FakeWatcher::emit_host(FakeWatcher* w) {
  bool host;
  {
    std::lock_guard lock(w->mutex_);
    host = w->host_;
  }
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered",
                        g_variant_new_boolean(host));
  // g_variant_new consumes the builder, and the null stands for an empty array of invalidated
  // properties.
  g_dbus_connection_emit_signal(w->bus_, nullptr, kPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", kName, &changed, nullptr), nullptr);
  // The interface has a signal only for a host that arrives, so a host that leaves shows in
  // PropertiesChanged alone.
  if (host) {
    g_dbus_connection_emit_signal(w->bus_, nullptr, kPath, kName, "StatusNotifierHostRegistered",
                                  nullptr, nullptr);
  }
}

void FakeWatcher::lose_registrations(int count) {
  std::lock_guard lock(mutex_);
  // Replaces what was left of an earlier count; 0 ends the losing.
  to_lose_ = count;
}

std::vector<RegisteredItem> FakeWatcher::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

// Runs on the loop's thread. Every call gets an empty reply at the end, also a host registration,
// a repeated item and a lost one, so the caller cannot tell them apart by the answer.
void FakeWatcher::on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer self) {
  auto* w = static_cast<FakeWatcher*>(self);
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    const gchar* service = nullptr;
    // "&s" borrows the string from the parameters, so it is not freed here.
    g_variant_get(parameters, "(&s)", &service);
    // An item names its path (and its bus name is the caller) or its bus name alone.
    RegisteredItem item{sender, service};
    // From the caller ":1.7", "/Item" is listed as ":1.7" with "/Item", while "org.example.Item"
    // is listed under that name with the default path.
    if (service[0] != '/') item = {service, "/StatusNotifierItem"};
    bool fresh = false;
    {
      std::lock_guard lock(w->mutex_);
      // fresh stays false for a lost call, which also keeps the signal below from being sent.
      if (w->to_lose_ > 0) {
        --w->to_lose_;
      } else {
        fresh = std::none_of(w->items_.begin(), w->items_.end(), [&](const RegisteredItem& i) {
          return i.bus_name == item.bus_name && i.path == item.path;
        });
        if (fresh) w->items_.push_back(item);
      }
    }
    if (fresh) {
      g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", (item.bus_name + item.path).c_str()),
                                    nullptr);
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeWatcher::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* property, GError**, gpointer self) {
  auto* w = static_cast<FakeWatcher*>(self);
  std::lock_guard lock(w->mutex_);
  if (g_str_equal(property, "IsStatusNotifierHostRegistered")) {
    return g_variant_new_boolean(w->host_);
  }
  if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
  // Whatever is not handled above gets the item list, so a property added to kXml needs its own
  // branch before this point. Each entry is bus name and path joined without a separator, as in
  // the registration signal.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& item : w->items_) {
    g_variant_builder_add(&items, "s", (item.bus_name + item.path).c_str());
  }
  return g_variant_builder_end(&items);
}

}  // namespace korvale::testkit
