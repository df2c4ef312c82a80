/*
 * Tests the input status as JSON, the store that shares it, and the list of selectable inputs. The
 * store tests watch three effects of a call separately: the dirty mark, the change counter and the
 * log line. They clear the mark and the log between steps, so that each check sees one call only.
 */
#include "core/api/input_status.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/api/input_device.hpp"
#include "core/api/input_status_store.hpp"
#include "core/json/json.hpp"
#include "testing/log_capture.hpp"
#include "testing/log_probe.hpp"

namespace korvale::api {
namespace {

TEST(InputStatus, DefaultIsWrittenWithEveryKey) {
  EXPECT_EQ(json::to_text(InputStatus{}),
            R"({"device":null,"state":"none","error":null,"errorCode":null})");
}

TEST(InputStatus, ReadsObjectAndArrayForms) {
  // No key is required: a missing one leaves its field at the default, and an unknown one is
  // skipped with its value.
  EXPECT_EQ(json::from_text<InputStatus>("{}"), InputStatus{});
  EXPECT_EQ(json::from_text<InputStatus>(R"({"device":null,"unknown":[1,2]})"), InputStatus{});
  InputStatus lost{.device = "mic",
                   .state = InputState::Lost,
                   .error = "gone",
                   .error_code = "device_unavailable"};
  // The array form takes the values in the order of json_fields: device, state, error, code.
  EXPECT_EQ(json::from_text<InputStatus>(R"(["mic","lost","gone","device_unavailable"])"), lost);
  EXPECT_EQ(json::from_text<InputStatus>(json::to_text(lost)), lost);
  // The code is read as written, not derived again.
  auto kept =
      json::from_text<InputStatus>(R"({"state":{"lost":null},"error":"x","errorCode":"y"})");
  // Stops here if the read failed, since the next lines dereference the result. The state may also
  // be an object whose single key is the name.
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->state, InputState::Lost);
  EXPECT_EQ(kept->error_code, "y");
}

TEST(InputStatus, RefusesBadValues) {
  // Each text breaks one rule: wrong case, null or a number as the state, a number as the device,
  // a repeated key, five elements for four fields, and a bare string.
  for (const char* text :
       {R"({"state":"Lost"})", R"({"state":null})", R"({"state":1})", R"({"device":3})",
        R"({"state":"ok","state":"ok"})", R"([null,"ok",null,null,null])", R"("ok")"}) {
    EXPECT_FALSE(json::from_text<InputStatus>(text)) << text;
  }
  EXPECT_NE(json::from_text<InputStatus>("7").error().message.find("struct InputStatus"),
            std::string::npos);
}

class InputStatusStoreTest : public ::testing::Test {
 protected:
  // Takes any mark left from construction, so that a later one comes from the test's own calls.
  InputStatusStoreTest() { signals_->take_dirty(); }

  // Must stay declared before store_, whose initializer copies this pointer.
  std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
  InputStatusStore store_{signals_};
  testkit::LogCapture logs_;
};

TEST_F(InputStatusStoreTest, NewStateIsLoggedCountedAndMarked) {
  store_.set(std::nullopt, InputState::Lost,
             InputError{"application not running", InputErrorCode::app_not_running});
  InputStatus got = store_.get();
  EXPECT_EQ(got.state, InputState::Lost);
  EXPECT_EQ(got.error_code, "app_not_running");
  EXPECT_EQ(signals_->input_changes.load(), 1u);
  EXPECT_TRUE(signals_->take_dirty());
  // Asserted because back() below needs at least one entry.
  ASSERT_EQ(logs_.count("input state"), 1u);
  auto entry = logs_.entries().back();
  std::map<std::string, std::string> fields;
  for (const auto& f : entry.fields) fields[f.name] = f.value;
  // No device was given, so the line says "default" while the stored device stays empty.
  EXPECT_EQ(fields["device"], "default");
  EXPECT_EQ(fields["state"], "Lost");
  EXPECT_EQ(fields["error"], "application not running");
}

TEST_F(InputStatusStoreTest, IdenticalStatusChangesNothing) {
  // Going from None to Ok logs, counts and marks once. The mark and the log are then cleared, but
  // the counter is not, so it must still read 1 after the second call.
  store_.set("mic", InputState::Ok, std::nullopt);
  signals_->take_dirty();
  logs_.clear();
  store_.set("mic", InputState::Ok, std::nullopt);
  EXPECT_FALSE(signals_->take_dirty());
  EXPECT_EQ(signals_->input_changes.load(), 1u);
  EXPECT_EQ(logs_.count("input state"), 0u);
}

TEST_F(InputStatusStoreTest, ErrorOnlyChangeMarksWithoutLogOrCount) {
  // Only the text is given, so the code takes its default, device_unavailable.
  store_.set("mic", InputState::Lost, InputError{"no audio from the input for 2.0 s"});
  EXPECT_EQ(store_.get().error_code, "device_unavailable");
  signals_->take_dirty();
  logs_.clear();
  // The state stays Lost while text and code differ, so the change is marked but neither logged
  // nor counted; the 1 below comes from the first call.
  store_.set("mic", InputState::Lost,
             InputError{"application not running", InputErrorCode::app_not_running});
  EXPECT_TRUE(signals_->take_dirty());
  EXPECT_EQ(signals_->input_changes.load(), 1u);
  EXPECT_EQ(logs_.count("input state"), 0u);
  EXPECT_EQ(store_.get().error_code, "app_not_running");

  // Recovering clears the code with the error.
  store_.set("mic", InputState::Ok, std::nullopt);
  EXPECT_EQ(store_.get(), (InputStatus{.device = "mic", .state = InputState::Ok}));
}

TEST_F(InputStatusStoreTest, TheStartingStatusIsNeitherLoggedNorCounted) {
  // A second store on the same signals, so that its construction would show in the counter and the
  // mark.
  InputStatusStore store(signals_, InputStatus{.device = "mic", .state = InputState::Opening});
  EXPECT_EQ(store.get(), (InputStatus{.device = "mic", .state = InputState::Opening}));
  EXPECT_EQ(signals_->input_changes.load(), 0u);
  EXPECT_FALSE(signals_->take_dirty());
  EXPECT_EQ(logs_.count("input state"), 0u);
  store.set("mic", InputState::Ok, std::nullopt);
  EXPECT_EQ(signals_->input_changes.load(), 1u);
}

TEST_F(InputStatusStoreTest, ALogReceiverMayReadTheStoreItself) {
  // The window's log view and the dashboard link read the status when a line arrives.
  testkit::LogLockProbe probe([this] { return std::string(log_name(store_.get().state)); });
  store_.set("mic", InputState::Lost, InputError{"gone", InputErrorCode::device_unavailable});
  store_.set("mic", InputState::Ok, std::nullopt);
  EXPECT_EQ(probe.lines(), 2u);
  // The probe's callback locks the store's mutex through get(), so it would block if set still
  // held the lock while logging.
  EXPECT_EQ(probe.blocked(), 0u);
  // Each line already sees its own state, because the status is stored before the line goes out.
  EXPECT_EQ(probe.results(), (std::vector<std::string>{"Lost", "Ok"}));
}

// Leaves sample rate and channels empty, as in a list made without formats.
InputDeviceInfo entry(std::string name, InputDeviceKind kind, bool is_default = false) {
  return InputDeviceInfo{.name = std::move(name), .is_default = is_default, .kind = kind};
}

TEST(InputList, KeepsOrderDropsRepeatsAndPutsToneLast) {
  // Of seven entries the second "Mic" and the second "app:player" are dropped, which leaves five.
  // The application named like the tone is kept, and the real tone follows as the sixth.
  auto list =
      make_input_list({entry("Mic", InputDeviceKind::Input, true),
                       entry("Line", InputDeviceKind::Input), entry("Mic", InputDeviceKind::Input)},
                      {entry("loopback:Speakers", InputDeviceKind::Loopback, true)},
                      {entry("app:player", InputDeviceKind::Application),
                       entry("app:player", InputDeviceKind::Application),
                       entry("korvale:tone", InputDeviceKind::Application)},
                      true);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Mic", "Line", "loopback:Speakers", "app:player",
                                             "korvale:tone", "korvale:tone"}));
  // The first "Mic" was kept, not the later one without the default flag.
  EXPECT_TRUE(list[0].is_default);
  // Compares the whole entry, so the application with the same name could not pass for the tone.
  EXPECT_EQ(list.back(), tone_input());

  auto without_tone = make_input_list({entry("Mic", InputDeviceKind::Input)}, {}, {}, false);
  EXPECT_EQ(without_tone.size(), 1u);
}

TEST(InputList, EntriesAreWrittenInKeyOrder) {
  EXPECT_EQ(json::to_text(tone_input()),
            R"({"name":"korvale:tone","isDefault":false,"sampleRate":48000,"channels":2,)"
            R"("kind":"input"})");
  // Empty optionals are written as null; their keys are not left out.
  EXPECT_EQ(json::to_text(std::vector{entry("app:player", InputDeviceKind::Application)}),
            R"([{"name":"app:player","isDefault":false,"sampleRate":null,"channels":null,)"
            R"("kind":"application"}])");
}

}  // namespace
}  // namespace korvale::api
