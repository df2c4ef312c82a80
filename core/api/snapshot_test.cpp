/*
 * Pins down the JSON text of the state record and the equality that decides on publishing. One
 * fully filled record serves most tests: it is written, read back in object and array form, turned
 * into a value tree, and changed one field at a time. Other tests cover the edges of reading,
 * floats that aren't finite, and the password that must stay out of all output.
 */
#include "core/api/snapshot.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace korvale::api {
namespace {

// The exact text of a default record: empty optionals appear as null and empty lists as [], so no
// key is dropped, and the keys stand in declaration order.
constexpr const char* kAllNull =
    R"({"appVersion":"","loggedIn":false,"radio":null,"deviceId":null,"deviceName":"",)"
    R"("backend":{"url":"","reachable":false,"lastOk":null,"unreachableSince":null,)"
    R"("lastError":null,"revoked":false},"role":"standby","localStop":false,"desiredRev":0,)"
    R"("appliedRev":0,"gainDb":0.0,"transition":null,)"
    R"("input":{"device":null,"state":"none","error":null,"errorCode":null},)"
    R"("sinks":[],"streams":[],"targets":[],)"
    R"("title":{"current":null,"source":"none","manual":null,"nowplayingFile":null,)"
    R"("programme":null},"configVersion":null,"updateRequired":false,"lastError":null,)"
    R"("goOnAirBlocker":null,"busy":false,"pinnedInput":null,"warnings":[],"devInputs":false,)"
    R"("loudness":{"enabled":false,"targetLufs":-16.0,"maxGainDb":12.0},"mode":null,)"
    R"("profiles":[],"sending":false,"notSendingReason":null,"channel":null,"channels":[],)"
    R"("channelPending":null})";

// Every field away from its default, nested records included.
Snapshot full() {
  Snapshot s;
  s.app_version = "1.4.0";
  s.logged_in = true;
  s.radio = RadioRef{.codename = "ona", .name = "Ona FM"};
  s.device_id = "dev-1";
  s.device_name = "studio-pc";
  s.backend = BackendStatus{.url = "https://api.example",
                            .reachable = true,
                            .last_ok = "2024-03-05T07:08:09Z",
                            .unreachable_since = std::nullopt,
                            .last_error = CoreError(CoreError::Code::Backend, "HTTP 500"),
                            .revoked = false};
  s.role = Role::OnAir;
  s.local_stop = true;
  // The largest 64-bit value, which would lose digits if it went through a double on the way.
  s.desired_rev = 18446744073709551615u;
  s.applied_rev = 41;
  // 0.1 has no exact binary form, so this value shows whether a float survives writing and reading
  // unchanged.
  s.gain_db = 0.1f;
  s.transition = TransitionStatus{
      .id = "t1", .state = TransitionState::Released, .your_part = TransitionPart::Take};
  s.input = InputStatus{.device = "Mic",
                        .state = InputState::Lost,
                        .error = "gone",
                        .error_code = "device_unavailable"};
  s.sinks = {SinkStatus{.stream_id = 3,
                        .target = "eu",
                        .state = SinkState::Connected,
                        .since = "2024-03-05T07:08:10Z"},
             SinkStatus{.stream_id = 4, .target = "eu"}};
  s.streams = {StreamInfo{.id = 3,
                          .name = "Main",
                          .mount = "/main",
                          .bitrate = 128,
                          .format = "MP3",
                          .supported = true}};
  s.targets = {TargetInfo{.name = "eu", .host = "eu.example", .port = 8443, .tls = true}};
  s.title = TitleStatus{.current = "News", .source = TitleSource::Programme, .programme = "News"};
  s.config_version = "v7";
  s.update_required = true;
  s.last_error = CoreError(CoreError::Code::NoStreams);
  s.go_on_air_blocker = Blocker::AlreadyOnAir;
  s.busy = true;
  s.pinned_input = "Line";
  s.warnings = {Warning{.code = WarningCode::SecretsFile, .detail = "kept in a file"}};
  s.dev_inputs = true;
  s.loudness = LoudnessStatus{.enabled = true, .target_lufs = -14.5f, .max_gain_db = 12.0f};
  s.mode = Mode::Korvale;
  // The listen address is set but empty, which must stay distinct from none through the round
  // trip; the equality test relies on it too.
  s.profiles = {ServerProfile{.id = "p1", .name = "Home", .stream_id = 2, .listen_url = ""}};
  s.sending = true;
  s.not_sending_reason = Blocker::NoStreams;
  s.channel = ChannelRef{.slug = "main", .name = "Main"};
  s.channels = {ChannelRef{.slug = "main", .name = "Main"}, ChannelRef{.slug = "b", .name = ""}};
  s.channel_pending = "b";
  return s;
}

TEST(Snapshot, DefaultWritesAll33Keys) {
  std::string text = json::to_text(Snapshot{});
  EXPECT_EQ(text, kAllNull);
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  // Counts the keys apart from the text above, so a new field has to be acknowledged here as well.
  EXPECT_EQ(v->object.size(), 33u);
}

TEST(Snapshot, ReadsBackFromBothForms) {
  Snapshot s = full();
  std::string text = json::to_text(s);
  auto back = json::from_text<Snapshot>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);

  // The array form: the same values in declaration order.
  auto object = json::parse(text);
  ASSERT_TRUE(object);
  // Drops the keys and keeps the values in the order they were written. This works as long as the
  // writer and the array reader follow the same field order.
  json::Value array = json::Value::empty_array();
  for (const auto& [key, value] : object->object) array.array.push_back(value);
  auto from_array = json::from_text<Snapshot>(json::to_text(array));
  ASSERT_TRUE(from_array) << from_array.error().message;
  EXPECT_EQ(*from_array, s);
  // Only the version and the login flag remain; the fields after them must fall back to their
  // defaults.
  array.array.resize(2);
  auto short_array = json::from_text<Snapshot>(json::to_text(array));
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->app_version, "1.4.0");
  EXPECT_TRUE(short_array->logged_in);
  EXPECT_EQ(short_array->radio, std::nullopt);

  EXPECT_EQ(json::from_text<Snapshot>(std::string(" \t\r\n") + text + "\n  "), s);
}

TEST(Snapshot, ReadingEdges) {
  EXPECT_EQ(json::from_text<Snapshot>("{}"), Snapshot{});
  EXPECT_EQ(json::from_text<Snapshot>("[]"), Snapshot{});
  // Keys are matched with letter case, so this one counts as unknown and is skipped.
  EXPECT_EQ(json::from_text<Snapshot>(R"({"AppVersion":"9"})"), Snapshot{});
  // Unknown keys are skipped with all that is nested in them, even when repeated; a repeated known
  // key fails, as the first text in the failing list shows.
  EXPECT_EQ(json::from_text<Snapshot>(R"({"extra":{"a":[1,{"b":null}]},"extra":3})"), Snapshot{});
  // A whole number is accepted for a float field.
  auto whole_gain = json::from_text<Snapshot>(R"({"gainDb":-3,"desiredRev":18446744073709551615})");
  ASSERT_TRUE(whole_gain);
  EXPECT_EQ(whole_gain->gain_db, -3.0f);
  EXPECT_EQ(whole_gain->desired_rev, 18446744073709551615u);

  std::string thirty_four = "[" + std::string(R"("",)") + "false";
  for (int i = 2; i < 34; ++i) thirty_four += ",null";
  thirty_four += "]";
  // A fault anywhere fails the whole read, also deep inside a nested record or list. Among the
  // limits, 18446744073709551616 is 2^64, one above the largest revision, and 70000 lies above the
  // highest port, 65535. Text left over after the value and a trailing comma are refused as well.
  const std::string failing[] = {
      R"({"busy":true,"busy":true})",
      thirty_four,
      "[],",
      R"(["",])",
      R"({} {})",
      "",
      "null",
      "3",
      R"("snapshot")",
      R"({"gainDb":null})",
      R"({"desiredRev":-1})",
      R"({"appliedRev":18446744073709551616})",
      R"({"appVersion":null})",
      R"({"role":"OnAir"})",
      R"({"input":{"state":"Lost"}})",
      R"({"sinks":[{"state":null}]})",
      R"({"profiles":[{"port":70000}]})",
      R"({"loudness":{"targetLufs":null}})",
  };
  for (const auto& text : failing) {
    EXPECT_FALSE(json::from_text<Snapshot>(text)) << text;
  }
  // These are valid JSON of the wrong kind, so the message has to name the record that was
  // expected.
  for (const char* whole : {"null", "3", R"("snapshot")"}) {
    EXPECT_NE(json::from_text<Snapshot>(whole).error().message.find("struct Snapshot"),
              std::string::npos);
  }
}

TEST(Snapshot, EqualityIsFieldByField) {
  Snapshot a = full();
  Snapshot b = full();
  EXPECT_EQ(a, b);

  a.gain_db = 0.0f;
  b.gain_db = -0.0f;
  EXPECT_EQ(a, b);

  // Copying makes the two equal again before each step, so every inequality below has a single
  // cause.
  b = a;
  b.loudness.target_lufs = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(b, b);  // a NaN is unequal to itself, so such a record is published on every rebuild

  b = a;
  std::swap(b.sinks[0], b.sinks[1]);
  EXPECT_NE(a, b);

  b = a;
  // The byte counter takes part in equality, which is why the cell stores 0 for it in copies that
  // aren't live.
  b.sinks[1].bytes_sent = 1;
  EXPECT_NE(a, b);

  b = a;
  // Both errors have the same code; the detail alone makes them differ.
  b.last_error = CoreError(CoreError::Code::Storage, "x");
  a.last_error = CoreError(CoreError::Code::Storage, "y");
  EXPECT_NE(a, b);

  b = a;
  // An empty address and no address are different values.
  b.profiles[0].listen_url.reset();
  EXPECT_NE(a, b);
}

TEST(Snapshot, NonFiniteGainIsWrittenReadably) {
  // A required float never becomes null: the text must stay readable ("snapshot.json").
  Snapshot s;
  s.gain_db = std::numeric_limits<float>::quiet_NaN();
  // NaN has no JSON form. It comes back as 0.0, so this value is not preserved, but the file can
  // still be read.
  auto back = json::from_text<Snapshot>(json::to_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->gain_db, 0.0f);
  s.gain_db = std::numeric_limits<float>::infinity();
  // For infinity only readability is required; the number that comes back is not checked.
  ASSERT_TRUE(json::from_text<Snapshot>(json::to_text(s)));
}

TEST(Snapshot, ValueFormSortsKeysAndWidensFloats) {
  Snapshot s = full();
  json::Value v = json::to_value(s);
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.object.size(), 33u);
  // The value tree sorts its keys, unlike the text written straight from the record. The order is
  // by character code, with capitals first: "appVersion" comes before "appliedRev" because V sorts
  // before l.
  EXPECT_TRUE(std::ranges::is_sorted(v.object, {}, &json::Value::Member::first));
  EXPECT_EQ(v.object.front().first, "appVersion");
  EXPECT_EQ(v.object.back().first, "warnings");

  const json::Value* input = v.find("input");
  ASSERT_NE(input, nullptr);
  // Nested records are sorted too: "state" is written second in the direct text but comes last
  // here.
  std::vector<std::string> keys;
  for (const auto& [k, _] : input->object) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"device", "error", "errorCode", "state"}));

  // The tree holds a double, so the float nearest to 0.1 is widened and its text shows the digits
  // 0.10000000149011612 instead of 0.1.
  EXPECT_EQ(v.find("gainDb")->as_double(), static_cast<double>(0.1f));
  std::string gain_text = json::to_text(*v.find("gainDb"));
  EXPECT_EQ(gain_text, "0.10000000149011612");
  EXPECT_EQ(v.find("desiredRev")->unsigned_integer, 18446744073709551615u);
  EXPECT_TRUE(v.find("radio")->is_object());
  EXPECT_TRUE(v.find("channelPending")->is_string());
  // An empty optional is present in the tree as null; the lookup would find nothing if the key
  // were left out.
  EXPECT_TRUE(json::to_value(Snapshot{}).find("mode")->is_null());
}

TEST(Snapshot, ProfilePasswordNeverTravels) {
  constexpr const char* kSecret = "s3cret-Pass";
  auto s = json::from_text<Snapshot>(
      R"({"profiles":[{"id":"p","name":"Home","password":"s3cret-Pass"}]})");
  ASSERT_TRUE(s);
  // Makes sure the profile was really read; otherwise the password would be absent from the output
  // for the wrong reason.
  ASSERT_EQ(s->profiles.size(), 1u);
  EXPECT_EQ(json::to_text(*s).find(kSecret), std::string::npos);
  // The value tree is a second way to text and could leak on its own, so it is checked separately.
  EXPECT_EQ(json::to_text(json::to_value(*s)).find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace korvale::api
