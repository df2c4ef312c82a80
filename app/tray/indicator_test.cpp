/*
 * Drives the tray icon and the host watch from outside, with a fake watcher on the test's bus, a
 * D-Bus client that reads the item and clicks its menu, and a separate X11 client. Snapshots enter
 * through update() on a short-lived thread, and the backend only queues the widget changes, so
 * they show once the main loop runs. That is why the tests wait by pumping the loop, with long
 * limits that only a failure uses up. Where a test counts calls or log lines, the count includes
 * what its earlier steps caused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "app/tray/host_watch.hpp"
#include "app/tray/indicator.hpp"
#include "app/tray/pictures.hpp"
#include "testing/app/tray_gui_fixture.hpp"

// Last: Xlib defines macros (Bool, None, Status) that other headers would trip over.
#include <X11/Xlib.h>

namespace korvale::app::tray {
namespace {

// The XEmbed icon the library falls back to while no watcher is on the bus.
bool fallback_icon_exists() {
  // The list belongs to the caller but the windows in it do not, so only the list is freed. The
  // type is compared by name because GTK keeps GtkTrayIcon's header private.
  GList* toplevels = gtk_window_list_toplevels();
  bool found = false;
  for (GList* l = toplevels; l; l = l->next) {
    found = found || g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon");
  }
  g_list_free(toplevels);
  return found;
}

bool in_icon_search_path(const std::filesystem::path& dir) {
  gchar** path = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &path, &count);
  bool found = false;
  for (gint i = 0; i < count; ++i) found = found || dir == path[i];
  g_strfreev(path);
  return found;
}

api::Snapshot look(api::Role role, bool sending) {
  api::Snapshot s;
  s.logged_in = true;
  s.role = role;
  s.sending = sending;
  return s;
}

// First in the suite: no icon of an earlier test has fallen back in this process yet.
TEST_F(TrayGui, WithoutAWatcherTheFallbackIconLivesThroughChangesUntilAWatcherComes) {
  auto tray = create(shell, ui);
  ASSERT_TRUE(tray) << tray.error();
  shell->set_tray(*tray);
  // The library's own check for this folder would read past the end of the list without it.
  EXPECT_TRUE(in_icon_search_path(picture_dir()));
  ASSERT_TRUE(pump_until(fallback_icon_exists, 60s)) << "no XEmbed fallback was made";

  // The item is on the bus all along, only nobody shows it: read and drive it there.
  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // GIO shares one session bus connection within the process, so its unique name is also the
  // address of the item the library exports. With no watcher running, nothing else could tell the
  // test where the item is.
  ASSERT_NE(own, nullptr);
  const testkit::RegisteredItem self{g_dbus_connection_get_unique_name(own),
                                     "/org/ayatana/NotificationItem/main"};
  g_object_unref(own);
  auto client = testkit::ItemClient::connect(bus_->address(), self);
  ASSERT_TRUE(client) << client.error();
  const auto& c = **client;
  // The role alone picks the icon. The second and third rows differ only in sending, so the title
  // goes from connecting to on air while the icon name stays the same.
  const std::pair<api::Snapshot, const char*> changes[] = {
      {look(api::Role::Standby, false), "korvale-standby"},
      {look(api::Role::OnAir, false), "korvale-on-air"},
      {look(api::Role::OnAir, true), "korvale-on-air"},
      {look(api::Role::Standby, false), "korvale-standby"},
      {look(api::Role::OnAir, true), "korvale-on-air"},
  };
  for (const auto& [snapshot, icon] : changes) {
    std::thread([&] { update(*shell, snapshot); }).join();  // as the forwarder does
    std::string title;
    {
      // The expected title is copied in a scope of its own, so the mutex is released before the
      // waits on the bus below.
      util::LockGuard lock(shell->tray()->last_mutex);
      title = shell->tray()->last->tooltip;
    }
    EXPECT_TRUE(item_text_is(c, "Title", title));
    EXPECT_TRUE(item_text_is(c, "IconName", icon));
  }
  // The changes above went through app_indicator_set_icon_full, and the fallback icon has to
  // outlive those updates.
  EXPECT_TRUE(fallback_icon_exists());
  EXPECT_TRUE(pump_until_async([&] { return c.click("Quit"); }));
  EXPECT_TRUE(pump_until([&] { return ui->quits == 1; }));

  auto watcher = testkit::FakeWatcher::start(bus_->address(), true);
  ASSERT_TRUE(watcher) << watcher.error();
  const auto item = registered(**watcher);
  ASSERT_TRUE(item);
  // The path is the one driven so far: the late watcher gets the same object, so the client
  // connected earlier still serves below.
  EXPECT_EQ(item->path, self.path);
  // Registered, the library gives its XEmbed icon up.
  EXPECT_TRUE(pump_until([] { return !fallback_icon_exists(); }, 60s));
  // The last look was on air, so standby is a visible change and proves that updates still arrive
  // after the switch to the watcher.
  std::thread([&] { update(*shell, look(api::Role::Standby, false)); }).join();
  EXPECT_TRUE(item_text_is(c, "IconName", "korvale-standby"));
}

TEST_F(TrayGui, TheItemRegistersAndFollowsTheLookAndItsMenuActs) {
  auto watcher = testkit::FakeWatcher::start(bus_->address(), true);
  ASSERT_TRUE(watcher) << watcher.error();
  auto tray = create(shell, ui);
  ASSERT_TRUE(tray) << tray.error();
  shell->set_tray(*tray);

  const auto dir = picture_dir();
  // The mask keeps the nine read, write and execute bits, and only the owner's three may be set:
  // 0700.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::file_size(dir / "korvale-standby.png"), standby_picture().size());
  EXPECT_EQ(std::filesystem::file_size(dir / "korvale-on-air.png"), on_air_picture().size());

  const auto item = registered(**watcher);
  ASSERT_TRUE(item);
  auto client = testkit::ItemClient::connect(bus_->address(), *item);
  ASSERT_TRUE(client) << client.error();
  const auto& c = **client;
  EXPECT_TRUE(item_text_is(c, "Title", "Korvale Dudezodazoz \u00b7 Not logged in"));
  EXPECT_TRUE(item_text_is(c, "IconName", "korvale-standby"));
  EXPECT_TRUE(item_text_is(c, "Status", "Active"));
  EXPECT_TRUE(item_text_is(c, "IconThemePath", dir.string()));
  // The toggle is built insensitive and stays so until a snapshot enables it, and no snapshot has
  // come yet.
  EXPECT_TRUE(pump_until_async([&] {
    auto toggle = c.entry("Go on air");
    return toggle && !toggle->enabled && c.entry("Show") && c.entry("Quit");
  }));

  EXPECT_TRUE(pump_until_async([&] { return c.click("Show"); }));
  EXPECT_TRUE(pump_until([&] { return ui->shown == 1; }));
  EXPECT_TRUE(pump_until_async([&] { return c.click("Quit"); }));
  EXPECT_TRUE(pump_until([&] { return ui->quits == 1; }));

  api::Snapshot on_air;
  on_air.logged_in = true;
  on_air.role = api::Role::OnAir;
  on_air.sending = true;
  std::thread([&] { update(*shell, on_air); }).join();  // as the forwarder does
  EXPECT_TRUE(item_text_is(c, "IconName", "korvale-on-air"));
  EXPECT_TRUE(item_text_is(c, "Title", "Korvale Dudezodazoz \u00b7 On air"));
  EXPECT_TRUE(pump_until_async([&] {
    auto toggle = c.entry("Stop");
    return toggle && toggle->enabled;
  }));

  // Only the show text differs from the defaults, so the toggle can still be found as "Stop"
  // afterwards.
  ShellLabels catalan;
  catalan.show = "Mostra";
  shell->set_labels(catalan);
  relabel(*shell);
  EXPECT_TRUE(pump_until_async([&] { return c.entry("Mostra").has_value(); }));
  // The engine toggle while no engine runs: the window comes forward.
  EXPECT_TRUE(pump_until_async([&] { return c.click("Stop"); }));
  // The first showing came from the Show entry, the second comes from this click.
  EXPECT_TRUE(pump_until([&] { return ui->shown == 2; }));
}

// A registration the watcher never heard of is made again; a watcher that loses every one is
// given up on with one line, after a bounded number of tries.
TEST_F(TrayGui, ARegistrationTheWatcherLostIsMadeAgainABoundedNumberOfTimes) {
  // Three checks 200 ms apart keep the hopeless case short. The first two find the item missing
  // and register it again, the third gives up, hence two repair lines and one final line.
  constexpr ItemRegistration::Options kQuick{.grace = 200ms, .checks = 3};
  constexpr std::string_view kRepair = "tray: the icon is not among the watcher's items";
  constexpr std::string_view kGiveUp = "tray: the icon is still not among the watcher's items";
  struct Case {
    int lost;
    bool registers;
  };
  // Losing one registration lets the repeated one through. A thousand is far more than three
  // checks can use up, so no attempt succeeds.
  for (const auto& [lost, registers] : {Case{1, true}, Case{1000, false}}) {
    SCOPED_TRACE(lost);
    // Both cases write to the same log, and the counts below must cover the current case alone.
    logs.clear();
    auto watcher = testkit::FakeWatcher::start(bus_->address(), true);
    ASSERT_TRUE(watcher) << watcher.error();
    (*watcher)->lose_registrations(lost);
    auto tray = create(shell, ui, kQuick);
    ASSERT_TRUE(tray) << tray.error();
    if (registers) {
      const auto item = registered(**watcher);
      ASSERT_TRUE(item) << "the lost registration was not made again";
      EXPECT_EQ(item->path, "/org/ayatana/NotificationItem/main");
      auto client = testkit::ItemClient::connect(bus_->address(), *item);
      ASSERT_TRUE(client) << client.error();
      EXPECT_TRUE(item_text_is(**client, "Status", "Active"));
      EXPECT_EQ(logs.count(kGiveUp), 0u);
    } else {
      ASSERT_TRUE(pump_until([&] { return logs.contains(log::Level::warn, kGiveUp); }, 60s));
      EXPECT_TRUE((*watcher)->items().empty());
      // Every check but the last tried once more.
      EXPECT_EQ(logs.count(kRepair), 2u);
      EXPECT_EQ(logs.count(kGiveUp), 1u);
    }
    tray->reset();  // gone before its watcher
  }
}

// Waits for the flag to reach the value and returns false when the time runs out, so it suits
// changes that arrive through the main loop.
bool usable_is(const Shell& shell, bool value) {
  return pump_until([&] { return shell.tray_host_usable.load() == value; }, 60s);
}

TEST_F(TrayGui, TheHostWatchFollowsTheWatcherAndItsHost) {
  // Handles without a backend are enough here: the watch has to see that a tray exists, not draw
  // one.
  shell->set_tray(std::make_shared<TrayHandles>(nullptr));
  auto watch = watch_tray_host(shell, ui, {.started_minimized = true, .grace = 300ms});
  ASSERT_TRUE(
      pump_until([&] { return logs.contains("tray: created=true host_available=false"); }, 60s));
  EXPECT_FALSE(shell->tray_host_usable);
  ASSERT_TRUE(pump_until([&] { return ui->shown == 1; }, 60s)) << "no host: shown after the grace";

  auto watcher = testkit::FakeWatcher::start(bus_->address(), true);
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE(usable_is(*shell, true));
  EXPECT_TRUE(logs.contains("tray: created=true host_available=true"));
  (*watcher)->set_host(false);
  ASSERT_TRUE(usable_is(*shell, false));
  (*watcher)->set_host(true);
  ASSERT_TRUE(usable_is(*shell, true));
  watcher->reset();
  ASSERT_TRUE(usable_is(*shell, false));
  // One line for each change: false at the start, true with the watcher, false and true as its
  // host goes and returns, false when the watcher leaves.
  EXPECT_EQ(logs.count("tray: created=true host_available="), 5u);
  // The host was lost twice more after the grace, yet the window was brought forward only once, at
  // the start.
  EXPECT_EQ(ui->shown, 1);
}

TEST_F(TrayGui, AMinimisedStartWithAHostStaysHidden) {
  auto watcher = testkit::FakeWatcher::start(bus_->address(), true);
  ASSERT_TRUE(watcher) << watcher.error();
  shell->set_tray(std::make_shared<TrayHandles>(nullptr));
  constexpr auto kGrace = 2s;
  // Taken before the watch starts its own timer, so less than the grace on this clock means that
  // the timer cannot have fired yet.
  const auto start = std::chrono::steady_clock::now();
  auto watch = watch_tray_host(shell, ui, {.started_minimized = true, .grace = kGrace});
  ASSERT_TRUE(
      pump_until([&] { return logs.contains("tray: created=true host_available=true"); }, 60s));
  // A host heard of after the grace rightly brings the window: only an early one can keep it away.
  const bool in_time = std::chrono::steady_clock::now() - start < kGrace;
  // The wait itself is the point, so its result is ignored. It ends 2.5 s after the start, which
  // leaves half a second for a grace timer to show the window.
  pump_until([&] { return std::chrono::steady_clock::now() - start > kGrace + 500ms; }, 60s);
  if (in_time) {
    EXPECT_EQ(ui->shown, 0);
  }
}

TEST_F(TrayGui, WithoutATrayAMinimisedStartShowsTheWindowAtOnce) {
  // With a grace of one hour the timer cannot be what shows the window. The count is checked
  // before the loop is pumped, so it happens within the call.
  auto watch = watch_tray_host(shell, ui, {.started_minimized = true, .grace = 1h});
  EXPECT_EQ(ui->shown, 1);
  ASSERT_TRUE(
      pump_until([&] { return logs.contains("tray: created=false host_available=false"); }, 60s));
}

TEST_F(TrayGui, AnX11TrayManagerCountsOnlyWhileItOwnsTheSelection) {
  shell->set_tray(std::make_shared<TrayHandles>(nullptr));
  auto watch = watch_tray_host(shell, ui, {});
  ASSERT_TRUE(pump_until([&] { return logs.contains("host_available=false"); }, 60s));

  Display* x = XOpenDisplay(display_->name().c_str());
  ASSERT_NE(x, nullptr);
  // The window is never mapped. It exists because a selection needs a window as its owner.
  const Window manager = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  // The selection that a tray manager owns for screen 0. False makes the server create the atom
  // when nobody has used the name yet.
  const Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
  XSetSelectionOwner(x, selection, manager, CurrentTime);
  // Xlib buffers requests, and this connection sends nothing more before the wait, so without the
  // flush the server might not hear of the new owner.
  XFlush(x);
  EXPECT_TRUE(usable_is(*shell, true));
  // The X server leaves a selection without an owner when the owning window is destroyed, so no
  // explicit release is needed.
  XDestroyWindow(x, manager);  // the manager goes away
  XFlush(x);
  EXPECT_TRUE(usable_is(*shell, false));
  XCloseDisplay(x);
}

}  // namespace
}  // namespace korvale::app::tray
