// Through the window commands, the real engine on the test tone goes on air to icecast2 and
// stops again.
#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json.hpp"
#include "testing/app/harness.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/on_air/on_air.hpp"

namespace korvale::app::commands {
namespace {

using namespace std::chrono_literals;
using testkit::Cell;
using testkit::CommandsHarness;

// Connections of a sanitizer build on a loaded machine may take many seconds.
constexpr auto kLong = 90s;

TEST(CommandsEndToEnd, AProfileOfTheWindowGoesOnAirAndStopsLocally) {
  testkit::IcecastServer server;
  const auto started = server.start();
  ASSERT_TRUE(started) << started.error();
  CommandsHarness h({}, testkit::on_air_deps());
  h.cell = Cell::up;

  ASSERT_EQ(h.call("set_mode", R"({"mode":"standalone"})"), "null");
  // Doubled braces are fmt's escape for literal ones. The mount here must match the "/window"
  // awaited and listened to below.
  const std::string profile =
      fmt::format(R"({{"name":"ice","host":"{}","port":{},"mount":"/window","bitrate":128}})",
                  server.host(), server.port());
  const auto saved = h.call("save_profile", fmt::format(R"({{"profile":{},"password":"{}"}})",
                                                        profile, server.options().source_password));
  ASSERT_TRUE(saved) << saved.error();
  const auto saved_profile = json::from_text<api::ServerProfile>(*saved);
  ASSERT_TRUE(saved_profile);

  // The saved answer goes back as the profile, with no password beside it. The only password given
  // so far is the one sent with save_profile, so success here rests on the stored one.
  const auto tested = h.call("test_connection", fmt::format(R"({{"profile":{}}})", *saved));
  ASSERT_TRUE(tested) << tested.error();
  auto test = json::from_text<api::ConnectionTest>(*tested);
  ASSERT_TRUE(test);
  EXPECT_TRUE(test->ok) << *tested;

  const auto wrong = h.call(
      "test_connection", fmt::format(R"({{"profile":{},"password":"not-the-password"}})", *saved));
  // A connection that fails its test is still a successful command: the failure is in the record's
  // ok and error_code, not in a rejection.
  ASSERT_TRUE(wrong) << wrong.error();
  test = json::from_text<api::ConnectionTest>(*wrong);
  ASSERT_TRUE(test);
  EXPECT_FALSE(test->ok);
  EXPECT_EQ(test->error_code, "wrong_password") << *wrong;

  ASSERT_EQ(h.call("go_on_air"), "null");
  // The null above does not show that the stream has reached the server, so the test waits for the
  // mount before it listens.
  ASSERT_TRUE(server.wait_for_mount("/window", true, kLong)) << server.log_text();
  // Three seconds of stream: 128 * 1000 / 8 is 16000 bytes a second, times 3 is 48000 bytes.
  const auto received = server.listen("/window", 128 * 1000 / 8 * 3);
  ASSERT_TRUE(received) << server.log_text();
  testkit::expect_tone(*received, 128);

  ASSERT_EQ(h.call("local_stop"), "null");
  // With false the wait is for the mount to disappear.
  EXPECT_TRUE(server.wait_for_mount("/window", false, kLong)) << "local_stop ended the stream";
  EXPECT_FALSE(h.real().busy());
  EXPECT_TRUE(h.log().contains(log::Level::warn, "local stop requested from the window"));
}

}  // namespace
}  // namespace korvale::app::commands
