/*
 * Checks the lookup of outputs, the opening of a loopback and the watcher that fails a silent
 * input when its output is gone. The first tests run to completion on the calling thread's
 * results, while the watcher tests depend on a background thread. Those use periods of a few
 * milliseconds and wait on listings() or the health object, both of which the test can see from
 * outside. Where nothing is supposed to happen, they sleep for many periods and then check that
 * the count of listings is still zero.
 */
#include "core/audio/loopback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/audio/watcher.hpp"
#include "testing/audio/fake_host.hpp"
#include "testing/audio/print.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"

namespace korvale::audio {
namespace {

using namespace std::chrono_literals;
using testkit::FakeDeviceSpec;
using testkit::FakeHost;

FakeDeviceSpec output(std::string name, std::optional<std::string> id = std::nullopt) {
  return FakeDeviceSpec{
      .name = std::move(name), .id = std::move(id), .input = false, .output = true};
}

TEST(FindOutput, MatchesNameOrEndpointIdOfOutputsInOrder) {
  auto host = std::make_shared<FakeHost>();
  // Its name equals that of the outputs and it comes first, so a lookup that ignored the direction
  // would return it.
  host->add(FakeDeviceSpec{.name = "Speakers", .id = "mic-as-speakers"});  // a capture device
  auto first = host->add(output("Speakers", "sink-1"));
  auto second = host->add(output("Speakers", "sink-2"));
  auto headset = host->add(output("Headset", "sink-3"));

  // Two outputs share this name and the earlier one wins; the later one can still be reached by
  // its id.
  EXPECT_EQ(find_output(*host, "Speakers").value(), first);
  EXPECT_EQ(find_output(*host, "sink-2").value(), second);
  EXPECT_EQ(find_output(*host, "sink-3").value(), headset);
  EXPECT_EQ(find_output(*host, "mic-as-speakers").error(),
            (Error{"output device \"mic-as-speakers\" not found", ErrorKind::not_found}));
  // A failed listing must not be reported as a missing device: the text differs and the kind is
  // not not_found.
  host->fail_listing("Connection refused");
  EXPECT_EQ(find_output(*host, "Speakers").error(),
            (Error{"listing output devices: Connection refused"}));
}

TEST(OpenLoopback, OpensUnderTheDevicesOwnNameWithAWatcher) {
  auto host = std::make_shared<FakeHost>();
  auto speakers = host->add(output("Speakers", "sink-1"));  // found by id, named by its own name
  korvale::testkit::LogCapture logs;
  auto input = open_loopback(host, "sink-1");
  ASSERT_TRUE(input) << input.error().text;
  EXPECT_EQ(input->name, "loopback:Speakers");
  EXPECT_TRUE(input->loopback);
  // The one guard is the watcher, which therefore ends with the input.
  EXPECT_EQ(input->guards.size(), 1u);
  EXPECT_TRUE(speakers->last_stream()->started);
  EXPECT_TRUE(logs.contains(log::Level::info, "loopback opened (PulseAudio monitor)"));
}

TEST(OpenLoopback, FailuresPassOnTheirTexts) {
  auto host = std::make_shared<FakeHost>();
  auto odd = output("Odd");
  // Leaves the device in the list but without a format, so the open fails after the lookup and
  // before a stream is built.
  odd.config.reset();
  host->add(odd);
  auto broken = output("Broken");
  broken.build_error = "Entity killed";
  host->add(broken);
  auto guarded = output("Guarded");
  guarded.build_error = "system audio recording is not allowed";
  guarded.error_kind = ErrorKind::access_denied;
  host->add(guarded);

  EXPECT_EQ(open_loopback(host, "None").error(),
            (Error{"output device \"None\" not found", ErrorKind::not_found}));
  EXPECT_EQ(open_loopback(host, "Odd").error(), (Error{"Odd: no config"}));
  // A stream failure is prefixed with the input's name, "loopback:Broken", while the config
  // failure above carries the bare output name.
  EXPECT_EQ(open_loopback(host, "Broken").error(), (Error{"loopback:Broken: Entity killed"}));
  // A refusal of access is passed on without a prefix, and its kind is kept.
  EXPECT_EQ(open_loopback(host, "Guarded").error(),
            (Error{"system audio recording is not allowed", ErrorKind::access_denied}));
}

TEST(Watcher, FailsASilentInputWhoseOutputIsGoneNamingTheWatchedName) {
  auto host = std::make_shared<FakeHost>();
  auto speakers = host->add(output("Speakers", "sink-1"));
  auto health = InputHealth::create();
  // A silence threshold of 0ms makes the input count as silent at once, so the device list is
  // consulted without waiting for a real pause.
  auto watcher = Watcher::spawn("loopback:Speakers", "sink-1", host, health, 10ms, 0ms);
  while (host->listings() < 2) std::this_thread::sleep_for(1ms);  // present: keeps watching
  EXPECT_FALSE(health->failed());

  host->remove(speakers);
  // The 20s are an upper limit for slow machines; the wait is for the condition, not for a fixed
  // time.
  ASSERT_TRUE(testkit::eventually([&] { return health->failed(); }, 20s));
  // The text quotes "sink-1", the name given to the watcher, rather than the device's own name or
  // the input's.
  EXPECT_EQ(health->error(), (Error{"output device \"sink-1\" is gone"}));
}

TEST(Watcher, AnUnreadableDeviceListCountsAsGone) {
  auto host = std::make_shared<FakeHost>();
  // The output stays in the host throughout, so only the failing listing can make it count as
  // gone.
  host->add(output("Speakers"));
  host->fail_listing("Connection terminated");
  auto health = InputHealth::create();
  auto watcher = Watcher::spawn("loopback:Speakers", "Speakers", host, health, 10ms, 0ms);
  ASSERT_TRUE(testkit::eventually([&] { return health->failed(); }, 20s));
  EXPECT_EQ(health->error(), (Error{"output device \"Speakers\" is gone"}));
}

TEST(Watcher, NeverListsWhileDataFlowsOrAfterAFailure) {
  auto host = std::make_shared<FakeHost>();
  auto health = InputHealth::create();
  health->touch();
  {
    // The silence threshold is far away: with data flowing nothing is looked up.
    auto watcher = Watcher::spawn("loopback:X", "X", host, health, 5ms, 1h);
    // Covers about twenty periods of 5ms, so a watcher that ignored the threshold would have
    // listed by now.
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(host->listings(), 0);

  health->fail(Error{"stream failed"});
  // The threshold is 0ms this time and no output "X" exists, so the failure already recorded is
  // what holds the lookup back. The final check shows that it is not overwritten either.
  auto watcher = Watcher::spawn("loopback:X", "X", host, health, 5ms, 0ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host->listings(), 0);
  EXPECT_EQ(health->error(), (Error{"stream failed"}));
}

TEST(Watcher, DestroyingItWakesTheParkedThread) {
  auto host = std::make_shared<FakeHost>();
  // With an hour-long period the test only finishes if destruction does not wait it out.
  auto watcher = Watcher::spawn("loopback:X", "X", host, InputHealth::create(), 1h, 0ms);
  watcher.reset();
  EXPECT_EQ(host->listings(), 0);
}

}  // namespace
}  // namespace korvale::audio
