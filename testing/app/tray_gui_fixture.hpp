#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/tray/tray.hpp"
#include "testing/app/gui_test_support.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/log_capture.hpp"
#include "testing/sni/fake_watcher.hpp"
#include "testing/sni/item_client.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xvfb/xvfb_display.hpp"

// The tray's GUI tests: the icon on a private session bus with a stand-in watcher, under a
// private X server.
namespace korvale::app::tray {

using test::pump_until;
using namespace std::chrono_literals;

struct FakeUi : Ui {
  std::atomic<int> shown{0};
  std::atomic<int> quits{0};
  void show_main_window() override { ++shown; }
  void request_quit() override { ++quits; }
};

// One X server, one session bus and one GTK for the program: GTK and GIO's session bus are set
// up once per process.
class TrayGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = testkit::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
    auto bus = testkit::DbusBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = bus->release();
    runtime_ = new testkit::TempDir;
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete runtime_;
    delete bus_;
    delete display_;
  }

  // Runs the main loop until the watcher has heard of an item.
  std::optional<testkit::RegisteredItem> registered(const testkit::FakeWatcher& watcher) {
    if (!pump_until([&] { return !watcher.items().empty(); }, 60s)) return std::nullopt;
    return watcher.items().back();
  }
  // Waits for an item's text while the main loop runs (the item answers from this thread).
  bool item_text_is(const testkit::ItemClient& item, const std::string& property,
                    const std::string& value) {
    return pump_until_async([&] { return item.text(property) == value; });
  }
  // The client's calls block until this thread's main loop answers: ask from another thread.
  bool pump_until_async(const std::function<bool()>& condition) {
    std::atomic<int> state{0};  // 0 asking, 1 true, 2 false
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      state = 0;
      std::thread asker([&] { state = condition() ? 1 : 2; });
      pump_until([&] { return state != 0; }, 60s);
      asker.join();
      if (state == 1) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
    }
  }

  static inline testkit::XvfbDisplay* display_ = nullptr;
  static inline testkit::DbusBus* bus_ = nullptr;
  static inline testkit::TempDir* runtime_ = nullptr;
  std::shared_ptr<test::RecordingEmitter> events = std::make_shared<test::RecordingEmitter>();
  std::shared_ptr<Shell> shell = test::make_shell(events);
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  testkit::LogCapture logs;
};

}  // namespace korvale::app::tray
