#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "core/json/value.hpp"
#include "testing/app/app_driver.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xvfb/xvfb_display.hpp"

namespace {

using korvale::json::Value;
using korvale::testkit::eventually;
using korvale::testkit::webdriver::AppDriver;
using korvale::testkit::webdriver::AppPlace;
using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The whole program as a user meets it: `korvale` with the real front end, driven through
// WebKitWebDriver under a private X server and session bus, with fresh XDG folders.
class WholeProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = korvale::testkit::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
  }
  static void TearDownTestSuite() { delete display_; }
  // A bus of its own for each test: a program of the test before that has not quite ended yet
  // would otherwise own the single-instance name, and this test's program would hand over to it.
  void SetUp() override {
    auto bus = korvale::testkit::DbusBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
  }

  AppPlace place() const { return {display_->name(), bus_->address(), home_.path()}; }
  std::string log() const {
    return read_all(home_ / "state/com.korvale.broadcaster/logs/broadcaster.log");
  }
  static std::filesystem::path screenshots() {
    return std::filesystem::path(KORVALE_BUILD_DIR) / ".." / "e2e-app";
  }

  static korvale::testkit::XvfbDisplay* display_;
  std::unique_ptr<korvale::testkit::DbusBus> bus_;
  korvale::testkit::TempDir home_;
};
korvale::testkit::XvfbDisplay* WholeProgram::display_ = nullptr;

TEST_F(WholeProgram, TheFirstScreenOfTheRealFrontEndShows) {
  // On a loaded machine WebKitWebDriver now and then loses a session it has just made
  // ("invalid session id") before the page is looked at; the program is then started once more,
  // on a bus of its own so that the first one, still ending, cannot take the second launch.
  auto app = AppDriver::start(KORVALE_PROGRAM, place());
  ASSERT_TRUE(app) << app.error() << "\n" << read_all(home_ / "webdriver.log") << log();
  auto title = (*app)->session().wait_for("header.app-header .app-title", 120s);
  if (!title && title.error().find("invalid session id") != std::string::npos) {
    std::cerr << "the driver lost its session; starting again\n";
    app->reset();
    auto bus = korvale::testkit::DbusBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    app = AppDriver::start(KORVALE_PROGRAM, place());
    ASSERT_TRUE(app) << app.error() << "\n" << read_all(home_ / "webdriver.log") << log();
    title = (*app)->session().wait_for("header.app-header .app-title", 120s);
  }
  ASSERT_TRUE(title) << title.error() << "\n" << log();
  auto& session = (*app)->session();
  auto text = session.text(*title);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Korvale Dudezodazoz");
  auto where = session.execute("return location.href;", Value::empty_array());
  ASSERT_TRUE(where) << where.error();
  EXPECT_TRUE(where->string.starts_with("app://localhost/")) << where->string;
  // The production bundle: no mock bridge, no mock badge.
  auto badges = session.execute("return document.querySelectorAll('.mock-badge').length;",
                                Value::empty_array());
  ASSERT_TRUE(badges) << badges.error();
  EXPECT_EQ(badges->as_double(), 0);

  const auto png = screenshots() / "first-screen.png";
  auto saved = (*app)->save_screenshot(png);
  EXPECT_TRUE(saved) << saved.error();
  const std::string text_log = log();
  EXPECT_NE(text_log.find("WebKit automation is allowed"), std::string::npos) << text_log;
}

// The argument alone never lets a driver in: the program runs, and no session attaches (one
// that may attach does within seconds).
TEST_F(WholeProgram, WithoutTheTestVariableNoSessionAttaches) {
  auto app = AppDriver::start(KORVALE_PROGRAM, place(), {"KORVALE_TEST_AUTOMATION=0"}, {}, 45s);
  EXPECT_FALSE(app) << "a session attached";
  if (!app) std::cerr << "refused as: " << app.error() << "\n";
  const std::string text = log();
  EXPECT_NE(text.find("Korvale Dudezodazoz 0.4.0"), std::string::npos) << text;
  EXPECT_EQ(text.find("WebKit automation is allowed"), std::string::npos) << text;
}

}  // namespace
