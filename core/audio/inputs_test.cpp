/*
 * Checks how an input id is turned into an open capture and how the devices are listed, all
 * against a fake sound system. A test fills a FakeHost, builds an Inputs on it and compares
 * complete results, error texts and kinds included. The order in which devices are added matters,
 * because it settles which of two equal names wins and the order of the listing. Host failures are
 * switched on just before the call that should meet them. The fake application layer refuses to
 * open anything, so application ids are judged by the name that reaches it and by the error that
 * comes back.
 */
#include "core/audio/inputs.hpp"

#include <gtest/gtest.h>

#include "testing/audio/fake_host.hpp"
#include "testing/audio/print.hpp"
#include "testing/log_capture.hpp"

namespace korvale::audio {
namespace {

using api::InputDeviceInfo;
using api::InputDeviceKind;
using testkit::FakeDeviceSpec;
using testkit::FakeHost;

// Other fields keep their defaults, and the tests lean on these: such a device is expected to
// report 48000 Hz and 2 channels.
FakeDeviceSpec capture(std::string name, std::optional<std::string> id = std::nullopt) {
  return FakeDeviceSpec{.name = std::move(name), .id = std::move(id)};
}
// The 44100 Hz default differs from the 48000 Hz expected of capture() devices, so a listing that
// took a format from the wrong side would fail the comparison.
FakeDeviceSpec output(std::string name, std::optional<StreamFormat> config = StreamFormat{
                                            44100, 2, SampleFormat::f32}) {
  return FakeDeviceSpec{.name = std::move(name), .input = false, .output = true, .config = config};
}

class FakeApps final : public AppLayer {
 public:
  std::vector<InputDeviceInfo> list_apps() const override {
    return {{.name = "app:player", .kind = InputDeviceKind::Application},
            {.name = "app:browser", .kind = InputDeviceKind::Application}};
  }
  // Records the name before failing, so that a test can check how the id was cut up even though no
  // capture is opened.
  std::expected<OpenInput, Error> open_app(const std::string& name) const override {
    opened = name;
    return std::unexpected(Error{"application not running: " + name, ErrorKind::app_not_running});
  }
  // Mutable because open_app is const in the interface and still has to record its argument.
  mutable std::string opened;
};

TEST(OpenInput, IdsThatNameNothingOrAreRefused) {
  auto host = std::make_shared<FakeHost>();
  host->add(capture("Mic"));
  host->add(output("Speakers"));
  auto apps = std::make_shared<FakeApps>();
  Inputs inputs(host, apps);
  const struct {
    std::optional<std::string> id;
    bool dev_inputs;
    Error error;
  } cases[] = {
      {"korvale:tone", false, {"korvale:tone is only available with dev inputs enabled"}},
      {"korvale:tone ", true, {"input device \"korvale:tone \" not found", ErrorKind::not_found}},
      {"loopback:", false, {"\"loopback:\" names no device", ErrorKind::not_found}},
      {"loopback: \t\u00a0",
       false,
       {"\"loopback: \t\u00a0\" names no device", ErrorKind::not_found}},
      {"app:  ", false, {"\"app:  \" names no device", ErrorKind::not_found}},
      {"loopback:Mic", false, {"output device \"Mic\" not found", ErrorKind::not_found}},
      // Outputs are not captured.
      {"Speakers", false, {"input device \"Speakers\" not found", ErrorKind::not_found}},
      {"LOOPBACK:Speakers",
       false,
       {"input device \"LOOPBACK:Speakers\" not found", ErrorKind::not_found}},
      {std::nullopt, false, {"no default input device", ErrorKind::not_found}},
  };
  for (const auto& c : cases) {
    auto input = inputs.open_input(c.id, c.dev_inputs);
    // Must be an ASSERT: reading error() from an expected that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(input) << c.id.value_or("(none)");
    EXPECT_EQ(input.error(), c.error);
  }

  // The spaces around the name are gone both in the error text and in what the layer received.
  EXPECT_EQ(inputs.open_input("app: player ", false).error(),
            (Error{"application not running: player", ErrorKind::app_not_running}));
  EXPECT_EQ(apps->opened, "player");
  // An Inputs built without an application layer gives a different error from one whose layer
  // finds the application not running.
  EXPECT_EQ(Inputs(host).open_input("app:player", false).error(),
            (Error{"application capture is not available"}));
}

TEST(OpenInput, OpensDevicesByNameIdOrDefault) {
  auto host = std::make_shared<FakeHost>();
  auto first = host->add(capture("USB Mic", "usb-1"));
  auto second = host->add(capture("USB Mic", "usb-2"));
  auto speakers = host->add(output("Speakers"));
  // The default is deliberately the second device, so opening the default cannot be mistaken for
  // opening the first one listed.
  host->set_default_input(second);
  Inputs inputs(host);
  korvale::testkit::LogCapture logs;

  auto by_name = inputs.open_input("USB Mic", false);
  ASSERT_TRUE(by_name) << by_name.error().text;
  EXPECT_EQ(by_name->name, "USB Mic");
  EXPECT_FALSE(by_name->loopback);
  EXPECT_TRUE(first->last_stream()->started);  // the first of two equal names

  auto by_id = inputs.open_input("usb-2", false);
  ASSERT_TRUE(by_id) << by_id.error().text;
  // Opening by name took the first device, so a stream on the second one can come only from the
  // lookup by id.
  EXPECT_TRUE(second->last_stream());

  auto by_default = inputs.open_input(std::nullopt, false);
  ASSERT_TRUE(by_default) << by_default.error().text;
  EXPECT_EQ(by_default->rate, 48000u);

  // The spaces are dropped and the display name comes out as "loopback:Speakers", not as the id
  // was typed.
  auto loopback = inputs.open_input("loopback:  Speakers ", false);
  ASSERT_TRUE(loopback) << loopback.error().text;
  EXPECT_EQ(loopback->name, "loopback:Speakers");
  EXPECT_TRUE(loopback->loopback);

  auto tone = inputs.open_input("korvale:tone", true);
  ASSERT_TRUE(tone) << tone.error().text;
  EXPECT_EQ(tone->name, "korvale:tone");

  const auto entries = logs.entries();
  // Several inputs have been opened by now. find_if stops at the earliest matching entry, which
  // belongs to the open by name, so the fields below describe "USB Mic".
  const auto opened = std::find_if(entries.begin(), entries.end(),
                                   [](const log::Entry& e) { return e.message == "input opened"; });
  ASSERT_NE(opened, entries.end());
  // The size is asserted first because the lines below index four fields.
  ASSERT_EQ(opened->fields.size(), 4u);
  EXPECT_EQ(opened->fields[0].value, "USB Mic");
  EXPECT_EQ(opened->fields[1].value, "Fake");
  EXPECT_EQ(opened->fields[2].value, "48000");
  EXPECT_EQ(opened->fields[3].value, "2");
}

TEST(OpenInput, LayerFailuresKeepTheirContext) {
  auto host = std::make_shared<FakeHost>();
  auto odd = capture("Odd");
  // Without a config the device is still found by name, and the open fails one step later.
  odd.config.reset();
  host->add(odd);
  Inputs inputs(host);
  EXPECT_EQ(inputs.open_input("Odd", false).error(), (Error{"Odd: no config"}));
  // A sound system that cannot be asked fails the default input as it fails a named one.
  host->fail_listing("Connection refused");
  // Both queries fail, yet the default input must report the listing's text, the same as the named
  // one.
  host->fail_defaults("Connection refused");
  for (const std::optional<std::string>& id :
       {std::optional<std::string>("Odd"), std::optional<std::string>()}) {
    EXPECT_EQ(inputs.open_input(id, false).error(),
              (Error{"listing input devices: Connection refused"}))
        << id.value_or("(default)");
  }
}

TEST(Enumerate, OrderDedupeDefaultsAndFormats) {
  auto host = std::make_shared<FakeHost>();
  host->add(capture("Mic"));
  // add() returns the device handle, which the setters for the defaults take.
  host->set_default_input(host->add(capture("Line")));
  host->add(capture("Mic"));  // same name: listed once
  // Shares its name with an output below. Both entries survive the removal of duplicates because
  // the output is listed as "loopback:Speakers".
  host->add(capture("Speakers"));
  host->set_default_output(host->add(output("Speakers", std::nullopt)));  // config unreadable
  host->add(output("HDMI"));
  host->add(output("HDMI"));
  // A real device may bear the tone's id: it is listed among the captures, and the built-in tone
  // still gets its own entry at the end.
  host->add(capture("korvale:tone"));
  Inputs inputs(host, std::make_shared<FakeApps>());

  // The order is captures, loopbacks, applications, then the tone, each group in the order its
  // source gives. An unreadable config costs "loopback:Speakers" its rate and channels but not its
  // place or its default mark.
  const std::vector<InputDeviceInfo> want = {
      {.name = "Mic", .sample_rate = 48000, .channels = 2},
      {.name = "Line", .is_default = true, .sample_rate = 48000, .channels = 2},
      {.name = "Speakers", .sample_rate = 48000, .channels = 2},
      {.name = "korvale:tone", .sample_rate = 48000, .channels = 2},
      {.name = "loopback:Speakers", .is_default = true, .kind = InputDeviceKind::Loopback},
      {.name = "loopback:HDMI",
       .sample_rate = 44100,
       .channels = 2,
       .kind = InputDeviceKind::Loopback},
      {.name = "app:player", .kind = InputDeviceKind::Application},
      {.name = "app:browser", .kind = InputDeviceKind::Application},
      api::tone_input(),
  };
  EXPECT_EQ(inputs.list_devices(true), want);

  auto without_formats = inputs.enumerate(false, false);
  // Nine entries are wanted above, so eight are expected here. The tone is the last of them, which
  // keeps the indexes of the two lists aligned in the loop.
  ASSERT_EQ(without_formats.size(), want.size() - 1);  // no tone without dev inputs
  for (std::size_t i = 0; i < without_formats.size(); ++i) {
    EXPECT_EQ(without_formats[i].name, want[i].name);
    EXPECT_EQ(without_formats[i].is_default, want[i].is_default);
    EXPECT_EQ(without_formats[i].sample_rate, std::nullopt);
    EXPECT_EQ(without_formats[i].channels, std::nullopt);
  }
  std::vector<std::string> names;
  for (const auto& e : without_formats) names.push_back(e.name);
  // The plain name list must agree with the full listing in content and order.
  EXPECT_EQ(inputs.list_device_names(false), names);
}

TEST(Enumerate, AFailedListingDropsOnlyItsSide) {
  auto host = std::make_shared<FakeHost>();
  host->add(capture("Mic"));
  host->add(output("Speakers"));
  Inputs inputs(host, std::make_shared<FakeApps>());
  korvale::testkit::LogCapture logs;
  // The count of 1 limits the failure to a single listing, so the later one for the outputs
  // succeeds and "loopback:Speakers" remains.
  host->fail_listing("Connection refused", 1);  // the capture side asks first
  EXPECT_EQ(inputs.list_device_names(false),
            (std::vector<std::string>{"loopback:Speakers", "app:player", "app:browser"}));
  EXPECT_EQ(logs.count("listing input devices failed: Connection refused"), 1u);
  EXPECT_EQ(logs.count("listing output devices failed"), 0u);

  // Without a count the failure lasts, so both device sides drop out. Applications and the tone do
  // not depend on the host's list and stay.
  host->fail_listing("Connection refused");
  EXPECT_EQ(inputs.list_device_names(true),
            (std::vector<std::string>{"app:player", "app:browser", "korvale:tone"}));
}

}  // namespace
}  // namespace korvale::audio
