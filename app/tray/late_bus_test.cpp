// The library's slow start, made certain: its own connection to the session bus is held back
// until it has heard of the watcher. A process of its own: the library keeps the indicator it
// broke this way alive, with its object on the bus, for the rest of the process.
#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/tray/indicator.hpp"
#include "testing/app/tray_gui_fixture.hpp"

namespace {

// The library's g_bus_get calls, answered by GIO but not handed on while held.
struct HeldBus {
  struct Call {
    GAsyncReadyCallback callback;
    gpointer data;
    GAsyncResult* result = nullptr;
  };
  bool holding = false;  // main thread, as the library's calls
  std::vector<Call*> calls;
  bool watcher_without_bus = false;

  static void answered(GObject*, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    call->result = G_ASYNC_RESULT(g_object_ref(result));
  }
  void release() {
    holding = false;
    for (Call* call : calls) {
      while (!call->result) g_main_context_iteration(nullptr, TRUE);
      call->callback(nullptr, call->result, call->data);
      g_object_unref(call->result);
      delete call;
    }
    calls.clear();
  }
};
HeldBus held;

bool called_from_the_library(void* address) {
  Dl_info info{};
  return dladdr(address, &info) && info.dli_fname &&
         std::strstr(info.dli_fname, "appindicator") != nullptr;
}

}  // namespace

// Stands in for GIO's g_bus_get (the library binds to the program's definition first).
extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data) {
  using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_get"));
  if (held.holding && called_from_the_library(__builtin_return_address(0))) {
    auto* call = new HeldBus::Call{callback, data};
    held.calls.push_back(call);
    real(type, cancellable, HeldBus::answered, call);
    return;
  }
  real(type, cancellable, callback, data);
}

namespace korvale::app::tray {
namespace {

// What the library says when it makes its watcher proxy without a connection.
void on_critical(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  if (std::strstr(message, "g_dbus_proxy_new") && std::strstr(message, "G_IS_DBUS_CONNECTION")) {
    held.watcher_without_bus = true;
  }
}

TEST_F(TrayGui, TheItemRegistersWhenTheLibraryHearsOfTheWatcherBeforeItsBus) {
  auto watcher = testkit::FakeWatcher::start(bus_->address(), true);
  ASSERT_TRUE(watcher) << watcher.error();
  const guint handler = g_log_set_handler("GLib-GIO", G_LOG_LEVEL_CRITICAL, on_critical, nullptr);
  held.holding = true;
  auto tray = create(shell, ui, {.grace = 300ms});
  ASSERT_TRUE(tray) << tray.error();
  shell->set_tray(*tray);
  ASSERT_EQ(held.calls.size(), 1u) << "the library no longer asks for the bus this way";
  const bool broke = pump_until([] { return held.watcher_without_bus; }, 60s);
  held.release();
  g_log_remove_handler("GLib-GIO", handler);
  ASSERT_TRUE(broke) << "the library heard of the watcher only after its bus";

  // The library will not register the item now: the registration is made for it.
  const auto item = registered(**watcher);
  ASSERT_TRUE(item) << "the item never registered";
  EXPECT_EQ(item->path, "/org/ayatana/NotificationItem/main");
  EXPECT_TRUE(logs.contains("tray: the icon is not among the watcher's items; registering it"));
  auto client = testkit::ItemClient::connect(bus_->address(), *item);
  ASSERT_TRUE(client) << client.error();
  const auto& c = **client;
  EXPECT_TRUE(item_text_is(c, "Title", "Korvale Dudezodazoz \u00b7 Not logged in"));
  EXPECT_TRUE(item_text_is(c, "IconName", "korvale-standby"));
  EXPECT_TRUE(pump_until_async([&] { return c.click("Quit"); }));
  EXPECT_TRUE(pump_until([&] { return ui->quits == 1; }));
}

}  // namespace
}  // namespace korvale::app::tray
