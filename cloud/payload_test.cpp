/*
 * Pins the exact JSON of the heartbeat body and of the parts it is built from: mode names, the
 * signature, cleaned texts, listen addresses, sinks and level readings. Small builders make
 * snapshot entries that hold just the values a case needs, and the functions under test turn them
 * into JSON values. Where whole objects are expected, their serialized text is compared, so a
 * changed key order, a null in place of a left-out key or another number format fails the test.
 * LevelsWindow is the stateful subject: add feeds it frames, and take counts one last frame,
 * reports and empties the window.
 */
#include "cloud/payload.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/parse.hpp"

namespace korvale::cloud::payload {
namespace {

// The string that a JSON string's text holds; absent stays absent.
std::optional<std::string> decoded(const std::optional<std::string>& text) {
  // Absent is passed on before parsing, so a case can tell "no value" from the JSON text of an
  // empty string.
  if (!text) return std::nullopt;
  auto v = json::from_text<std::string>(*text);
  // A case whose JSON does not parse fails the test here; without this check it would turn into an
  // absent value and could still match an expected null.
  EXPECT_TRUE(v) << *text;
  return v ? std::optional(*v) : std::nullopt;
}

// NaN marks a channel that has no reading. It differs from silence, which is minus infinity in
// decibels; both kinds turn up in the level tests.
constexpr float kNoReading = std::numeric_limits<float>::quiet_NaN();

// Fields not set here keep their defaults, which the expected texts below show as bitrate 0, no
// reconnects, state "idle" and null for the error code and the start time.
api::SinkStatus sink_entry(std::optional<std::string> profile_id, std::string target) {
  api::SinkStatus s;
  s.profile_id = std::move(profile_id);
  s.target = std::move(target);
  return s;
}

api::ServerProfile profile(std::string id, std::string name, api::ServerKind kind) {
  api::ServerProfile p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.kind = kind;
  return p;
}

// A meter frame without rms or peak readings, with the given loudness.
api::Levels loudness_only(std::optional<float> lufs) {
  // Both channel pairs are NaN, so the frame changes nothing but the loudness of a window.
  return {.rms_db{kNoReading, kNoReading}, .peak_db{kNoReading, kNoReading}, .loudness_lufs = lufs};
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// An absent mode has a kind of its own, Unset, which is also what a default-built Mode holds.
TEST(PayloadMode, FromTheSnapshotsMode) {
  const std::pair<std::optional<api::Mode>, Mode::Kind> cases[] = {
      {api::Mode::Standalone, Mode::Standalone},
      {api::Mode::Korvale, Mode::Korvale},
      {std::nullopt, Mode::Unset},
  };
  for (const auto& [mode, expected] : cases) {
    api::Snapshot snapshot;
    snapshot.mode = mode;
    // The expected kind is wrapped in a Mode to print its name when a case fails.
    EXPECT_EQ(Mode::of(snapshot), expected) << Mode(expected).name();
  }
  EXPECT_EQ(Mode(Mode::Standalone).name(), "Standalone");
  EXPECT_EQ(Mode(Mode::Korvale).name(), "Korvale");
  EXPECT_EQ(Mode().name(), "Unset");
}

// The signature joins role, sending and input state with bars, in that order. Each row differs
// from the others in at least one part, and the exact text is pinned, so a reordered or renamed
// part shows up.
TEST(PayloadSignature, RoleSendingAndInputState) {
  struct Case {
    api::Role role;
    bool sending;
    api::InputState input;
    const char* expected;
  };
  const Case cases[] = {
      {api::Role::OnAir, true, api::InputState::Ok, "on_air|true|ok"},
      {api::Role::Standby, false, api::InputState::Lost, "standby|false|lost"},
      {api::Role::Standby, true, api::InputState::None, "standby|true|none"},
  };
  for (const auto& c : cases) {
    api::Snapshot snapshot;
    snapshot.role = c.role;
    snapshot.sending = c.sending;
    snapshot.input.state = c.input;
    EXPECT_EQ(signature(snapshot), c.expected);
  }
}

// The order is: drop control characters, trim white space, cut to max scalar values. What is empty
// after that becomes null, just like an absent text. For "  a b  " with max 2, trimming gives "a
// b" and the cut leaves "a " with its blank, since nothing is trimmed again.
TEST(PayloadText, CleansTrimsAndCutsByScalarValue) {
  struct Case {
    std::optional<std::string> value;  // JSON text of a string; nullopt = absent
    std::size_t max;
    std::string expected;  // JSON text
  };
  // One letter over the limit of 300, so the cut has exactly one to remove; the row of exactly 300
  // letters must come back whole.
  const std::string title301 = repeat("a", 301);
  const Case cases[] = {
      {R"("Morning show")", 300, R"("Morning show")"},
      {"\"" + title301 + "\"", 300, "\"" + repeat("a", 300) + "\""},
      {"\"" + repeat("a", 300) + "\"", 300, "\"" + repeat("a", 300) + "\""},
      {R"(" \t \t ")", 300, "null"},
      {R"("a\u0007b")", 300, R"("ab")"},
      {R"("\u009bx\u007f\u0000y")", 300, R"("xy")"},
      // Removal comes before trimming: a control character does not shield white space.
      {R"("\u0001 x \u0002")", 300, R"("x")"},
      // NO-BREAK SPACE, IDEOGRAPHIC SPACE and NEXT LINE are white space too.
      {R"("\u00a0\u3000x\u0085")", 300, R"("x")"},
      {R"("\u0001\u0002")", 300, "null"},
      // Scalar values, not bytes: two of the three two-byte letters and one four-byte emoji.
      {"\"\xc3\xa9\xc3\xa9\xc3\xa9\"", 2, "\"\xc3\xa9\xc3\xa9\""},
      {"\"\xf0\x9f\x8e\xb5z\"", 1, "\"\xf0\x9f\x8e\xb5\""},
      // Cut after trimming; what the cut leaves at the end stays.
      {R"("  a b  ")", 2, R"("a ")"},
      {R"("")", 300, "null"},
      {std::nullopt, 300, "null"},
  };
  for (const auto& c : cases) {
    // Input and result are both compared as JSON text, which lets the rows write control
    // characters as readable escapes and tells null from an empty string.
    EXPECT_EQ(json::to_text(text(decoded(c.value), c.max)), c.expected)
        << c.value.value_or("(absent)") << " max " << c.max;
  }
}

// A byte that cannot occur in UTF-8 must not reach the JSON output. It becomes one U+FFFD, the
// bytes EF BF BD, and the letters around it stay.
TEST(PayloadText, MalformedUtf8ComesOutReplaced) {
  // The literal is split because a hex escape takes as many hex digits as follow: written in one
  // piece, the b would become part of the escape.
  const json::Value cleaned = text(
      "a\xff"
      "b",
      300);
  // The string member is looked at next, so a value of another type has to end the test here.
  ASSERT_TRUE(cleaned.is_string());
  EXPECT_EQ(cleaned.string,
            "a\xef\xbf\xbd"
            "b");
}

TEST(PayloadListenUrl, KeepsOnlyPlainHttpAddressesWithoutUserInformation) {
  // The limit is 1000 bytes: 7 for the scheme part, 990 for the host and 3 for "/ab". With "/abc"
  // it is 1001 and refused. The row with "u@" is 1002 bytes as given and passes, because 1000
  // remain.
  const std::string host990 = repeat("h", 990);  // "http://" + 990 + "/ab" = 1000 bytes
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"http://radio.example:8000/live", "http://radio.example:8000/live"},
      {"HTTPS://Radio.Example/Live?A=1", "https://Radio.Example/Live?A=1"},
      {"hTtP://h", "http://h"},
      {"  http://h/x \t", "http://h/x"},
      {"ftp://radio.example/live", std::nullopt},
      {"httpx://h/", std::nullopt},
      {"://h/", std::nullopt},
      {"radio.example/live", std::nullopt},
      {"", std::nullopt},
      {"http:// radio.example/", std::nullopt},
      {"http://radio.example/a b", std::nullopt},
      {"http://radio.example/a\tb", std::nullopt},
      {"http://radio.example/a\xc2\xa0"
       "b",
       std::nullopt},  // NO-BREAK SPACE
      {"http://radio.example/a\xc2\x85"
       "b",
       std::nullopt},  // NEXT LINE
      {"http://radio.example/a\xc2\x9b"
       "b",
       std::nullopt},  // a C1 control
      {"http://radio.example/\x7f", std::nullopt},
      {"http://@/live", std::nullopt},
      {"http://user:pw@/live", std::nullopt},
      {"http:///live", std::nullopt},
      {"http://", std::nullopt},
      {"http://user:pw@radio.example:8000/live", "http://radio.example:8000/live"},
      {"http://a@b@radio.example/live", "http://radio.example/live"},
      {"http://radio.example/live@night", "http://radio.example/live@night"},
      {"http://user@radio.example?who=a@b", "http://radio.example?who=a@b"},
      {"http://user@radio.example#a@b", "http://radio.example#a@b"},
      {"http://" + host990 + "/ab", "http://" + host990 + "/ab"},
      {"http://" + host990 + "/abc", std::nullopt},
      // The length counts what is sent, after the user information is gone.
      {"http://u@" + host990 + "/ab", "http://" + host990 + "/ab"},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(sanitize_listen_url(raw), expected) << raw;
  }
}

// Name and server kind come from the profile with the entry's id, the rest from the entry itself.
// A listen address that is absent or refused leaves its key out altogether, whereas the other
// absent values are written as null.
TEST(PayloadSink, BuildsTheObjectFromTheEntryAndItsProfile) {
  using K = api::ServerKind;
  // Two profiles share the id p1. The expected "Main" and "icecast" show that the first match
  // wins, and its name also loses the blanks and the control character.
  const std::vector<api::ServerProfile> profiles = {
      profile("p0", "Other", K::Shoutcast2),
      profile("p1", " Main\u0007 ", K::Icecast),
      profile("p1", "Second with the same id", K::Shoutcast1),
      profile("p2", "   ", K::Icecast),
      profile("p3", "", K::Icecast),
  };
  // This entry fills every optional part that reaches the JSON except the error code. Its target
  // "t" must not appear, as the profile supplies a usable name.
  auto full = sink_entry("p1", "t");
  full.bitrate = 128;
  full.listen_url = "HTTP://u:pw@h:8000/live";
  full.state = api::SinkState::Connected;
  full.since = "2026-01-01T00:00:00Z";
  full.reconnects = 2;
  // The profile name is blank, so the target is used, and it is trimmed in turn to "Studio". The
  // ftp address is refused, which is why the expected text has no listen_url key.
  auto studio = sink_entry("p2", " Studio ");
  studio.listen_url = "ftp://h/";
  // "P1" does not match "p1", so the server kind is null. The error code reaches the JSON, but the
  // error text "refused" does not.
  auto refused = sink_entry("P1", "T");
  refused.state = api::SinkState::Error;
  refused.error_code = "auth";
  refused.error = "refused";
  const std::pair<api::SinkStatus, const char*> cases[] = {
      {full,
       R"({"bitrate":128,"error_code":null,"listen_url":"http://h:8000/live","name":"Main",)"
       R"("profile_id":"p1","reconnects":2,"server_kind":"icecast","since":"2026-01-01T00:00:00Z",)"
       R"("state":"connected"})"},
      // A name of spaces only, or an empty one, leaves the entry's target.
      {studio, R"({"bitrate":0,"error_code":null,"name":"Studio","profile_id":"p2","reconnects":0,)"
               R"("server_kind":"icecast","since":null,"state":"idle"})"},
      {sink_entry("p3", "T"),
       R"({"bitrate":0,"error_code":null,"name":"T","profile_id":"p3","reconnects":0,)"
       R"("server_kind":"icecast","since":null,"state":"idle"})"},
      // No profile with that id (ids compare byte for byte), or no id: no server kind.
      {refused, R"({"bitrate":0,"error_code":"auth","name":"T","profile_id":"P1","reconnects":0,)"
                R"("server_kind":null,"since":null,"state":"error"})"},
      {sink_entry(std::nullopt, "T"),
       R"({"bitrate":0,"error_code":null,"name":"T","profile_id":null,"reconnects":0,)"
       R"("server_kind":null,"since":null,"state":"idle"})"},
      {api::SinkStatus{},
       R"({"bitrate":0,"error_code":null,"name":null,"profile_id":null,"reconnects":0,)"
       R"("server_kind":null,"since":null,"state":"idle"})"},
  };
  for (const auto& [entry, expected] : cases) {
    EXPECT_EQ(json::to_text(sink(entry, profiles)), expected) << entry.target;
  }
}

// With an empty profile list the entry still yields an object: the name falls back to the target
// and server_kind is present as null.
TEST(PayloadSink, WithoutProfilesNoEntryHasOne) {
  const json::Value s = sink(sink_entry("p1", "T"), {});
  EXPECT_EQ(json::to_text(*s.find("name")), R"("T")");
  EXPECT_TRUE(s.find("server_kind")->is_null());
}

// From a default snapshot the version comes from the argument, the role is "standby", sending is
// false, the input is a device-less "input" in state "none", and the sink list is empty rather
// than null.
TEST(PayloadBody, ANullSnapshotGivesEveryFallback) {
  const json::Value levels = *json::parse(R"({"loudness_lufs":null})");
  EXPECT_EQ(
      json::to_text(heartbeat_body(api::Snapshot{}, levels, "0.4.0", "linux 6.1", {"c1", "c2"})),
      R"({"app_version":"0.4.0","executed_commands":["c1","c2"],)"
      R"("input":{"device":null,"kind":"input","state":"none"},)"
      R"("levels":{"loudness_lufs":null},"os":"linux 6.1","role":"standby",)"
      R"("sending":false,"sinks":[],"title":null})");
}

// The snapshot's own version "0.4.1" wins over the "0.4.0" passed in. Sinks keep the order of the
// snapshot, and its mode and title source are not part of the body.
TEST(PayloadBody, CarriesTheSnapshotWithEveryObjectInKeyOrder) {
  api::Snapshot snapshot;
  snapshot.role = api::Role::OnAir;
  snapshot.app_version = "0.4.1";
  snapshot.mode = api::Mode::Standalone;
  snapshot.sending = true;
  snapshot.input.device = "loopback:alsa_output.monitor";
  snapshot.input.state = api::InputState::Ok;
  snapshot.title.current = "Artist \u2013 Song";
  snapshot.title.source = api::TitleSource::Manual;
  snapshot.profiles = {profile("p1", "Main", api::ServerKind::Icecast)};
  auto main = sink_entry("p1", "t");
  main.bitrate = 128;
  main.state = api::SinkState::Connected;
  snapshot.sinks = {main, sink_entry(std::nullopt, "x")};
  // The levels value is handed in ready-made and must come out as it was, decimals included.
  const json::Value levels = *json::parse(R"({"rms_db":[-20.0,-21.0]})");
  EXPECT_EQ(json::to_text(heartbeat_body(snapshot, levels, "0.4.0", "linux", {})),
            R"({"app_version":"0.4.1","executed_commands":[],)"
            R"("input":{"device":"loopback:alsa_output.monitor","kind":"loopback","state":"ok"},)"
            R"("levels":{"rms_db":[-20.0,-21.0]},"os":"linux","role":"on_air","sending":true,)"
            R"("sinks":[{"bitrate":128,"error_code":null,"name":"Main","profile_id":"p1",)"
            R"("reconnects":0,"server_kind":"icecast","since":null,"state":"connected"},)"
            R"({"bitrate":0,"error_code":null,"name":"x","profile_id":null,"reconnects":0,)"
            R"("server_kind":null,"since":null,"state":"idle"}],"title":"Artist – Song"})");
}

// An empty version counts as missing and takes the argument's; a title of nothing but white space
// becomes null.
TEST(PayloadBody, VersionAndTitleFallbacks) {
  api::Snapshot versioned;
  versioned.app_version = "";
  api::Snapshot blank_title;
  blank_title.title.current = " \t ";
  const std::tuple<const char*, api::Snapshot, const char*, const char*> cases[] = {
      {"empty version", versioned, "app_version", R"("0.4.0")"},
      {"blank title", blank_title, "title", "null"},
  };
  for (const auto& [name, snapshot, key, expected] : cases) {
    // The levels do not matter to these cases, so an empty JSON value stands in their place.
    const json::Value body = heartbeat_body(snapshot, json::Value{}, "0.4.0", "os", {});
    EXPECT_EQ(json::to_text(*body.find(key)), expected) << name;
  }
}

// The kind depends on the exact prefixes "loopback:" and "app:", with their colon and in lower
// case. Whatever else the id holds, or no id at all, gives "input".
TEST(PayloadBody, InputKindFromTheStoredDeviceId) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"loopback:sink", "loopback"},
      {"app:1234", "application"},
      {"Loopback:sink", "input"},
      {"App:1234", "input"},
      {"loopback", "input"},
      {"alsa_input.usb", "input"},
      {std::nullopt, "input"},
      // The prefix is read before cleaning: a leading blank hides it.
      {" app:1", "input"},
  };
  for (const auto& [device, expected] : cases) {
    api::Snapshot snapshot;
    snapshot.input.device = device;
    const json::Value body = heartbeat_body(snapshot, json::Value{}, "v", "os", {});
    EXPECT_EQ(body.find("input")->find("kind")->string, expected) << device.value_or("(none)");
  }
}

// A channel pair counts only when both of its channels are finite. The NaN spoils the -3 beside it
// and the infinity the -1, so both pairs fall back to the floor of -120.
TEST(PayloadLevels, AWindowWithoutReadingsSendsTheFloor) {
  LevelsWindow window;
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(json::to_text(window.take({.rms_db{kNoReading, -3.0f}, .peak_db{-1.0f, -inf}})),
            R"({"loudness_lufs":null,"peak_db":[-120.0,-120.0],"rms_db":[-120.0,-120.0]})");
}

// For rms the first two frames give -6.06 and -20, each channel from a different frame. The third
// is skipped whole for its NaN, so its -1 does not count. In the same way the second frame's peak
// of 0 is lost, leaving -3 and -2. Loudness is simply that of the frame given to take.
TEST(PayloadLevels, KeepsTheLoudestPerChannelAndTheLatestLoudness) {
  LevelsWindow window;
  window.add({.rms_db{-6.06f, -30.0f}, .peak_db{-3.0f, -9.0f}, .loudness_lufs = -20.0f});
  window.add({.rms_db{-12.0f, -20.0f}, .peak_db{kNoReading, 0.0f}, .loudness_lufs = -19.0f});
  window.add({.rms_db{-1.0f, kNoReading}, .peak_db{-4.0f, -2.0f}, .loudness_lufs = -18.5f});
  EXPECT_EQ(json::to_text(window.take(loudness_only(-18.04f))),
            R"({"loudness_lufs":-18.0,"peak_db":[-3.0,-2.0],"rms_db":[-6.1,-20.0]})");
  // The take emptied the window.
  EXPECT_EQ(json::to_text(window.take(loudness_only(-23.0f))),
            R"({"loudness_lufs":-23.0,"peak_db":[-120.0,-120.0],"rms_db":[-120.0,-120.0]})");
}

// Loudness is the latest reading, not a maximum, and a frame that has none wipes the earlier one.
// NaN is treated like an absent value; kept as it is, it would have no JSON number.
TEST(PayloadLevels, AFrameWithoutLoudnessClearsIt) {
  LevelsWindow window;
  window.add(loudness_only(-14.0f));
  EXPECT_EQ(window.loudness, -14.0);
  window.add(loudness_only(std::nullopt));
  EXPECT_EQ(window.loudness, std::nullopt);
  window.add(loudness_only(-14.0f));
  window.add(loudness_only(kNoReading));
  EXPECT_EQ(window.loudness, std::nullopt);
}

// The frame given to take is merged before the report: its left peak of -5 beats the stored -10,
// while its right one of -50 loses to it.
TEST(PayloadLevels, TheTakeCountsTheReadingOfTheMoment) {
  LevelsWindow window;
  window.add({.rms_db{kNoReading, kNoReading}, .peak_db{-10.0f, -10.0f}});
  EXPECT_EQ(
      json::to_text(
          *window.take({.rms_db{kNoReading, kNoReading}, .peak_db{-5.0f, -50.0f}}).find("peak_db")),
      "[-5.0,-10.0]");
}

// 0.25 and -0.75 are exact in binary, so they are true ties and must go to 0.3 and -0.8. The sign
// survives rounding to zero, as in "-0.0", and a huge value such as two to the 60th must pass
// through without overflowing.
TEST(PayloadLevels, RoundsToOneDecimalHalvesAwayFromZero) {
  const std::pair<float, const char*> cases[] = {
      {0.25f, "0.3"},   {-0.25f, "-0.3"}, {-6.06f, "-6.1"},
      {-6.04f, "-6.0"}, {-0.04f, "-0.0"}, {-120.0f, "-120.0"},
      {3.0f, "3.0"},    {-0.75f, "-0.8"}, {0x1p60f, "1.152921504606847e18"},
  };
  for (const auto& [value, expected] : cases) {
    LevelsWindow window;
    const json::Value body =
        window.take({.rms_db{value, value}, .peak_db{value, value}, .loudness_lufs = value});
    EXPECT_EQ(json::to_text(*body.find("loudness_lufs")), expected) << value;
    // Both channels got the same value, so one expected text serves for the pair and shows that
    // the channels round like the loudness.
    EXPECT_EQ(json::to_text(*body.find("rms_db")), fmt::format("[{0},{0}]", expected)) << value;
  }
}

}  // namespace
}  // namespace korvale::cloud::payload
