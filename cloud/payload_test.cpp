#include "cloud/payload.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace korvale::cloud::payload {
namespace {

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(PayloadMode, ReadsOnlyTheExactWords) {
  const std::pair<const char*, Mode::Kind> cases[] = {
      {R"({"mode":"standalone"})", Mode::Standalone},
      {R"({"mode":"korvale"})", Mode::Korvale},
      {R"({"mode":"Standalone"})", Mode::Unset},
      {R"({"mode":"standalone "})", Mode::Unset},
      {R"({"mode":null})", Mode::Unset},
      {R"({"mode":1})", Mode::Unset},
      {R"({})", Mode::Unset},
      {R"(null)", Mode::Unset},
      {R"(["standalone"])", Mode::Unset},
  };
  for (const auto& [snapshot, expected] : cases) {
    EXPECT_EQ(Mode::of(parsed(snapshot)), expected) << snapshot;
  }
  EXPECT_EQ(Mode(Mode::Standalone).name(), "Standalone");
  EXPECT_EQ(Mode(Mode::Korvale).name(), "Korvale");
  EXPECT_EQ(Mode().name(), "Unset");
}

TEST(PayloadSending, TheFlagWinsElseAConnectedSink) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"sending":true})", true},
      {R"({"sending":false,"sinks":[{"state":"connected"}]})", false},
      {R"({"sinks":[{"state":"connecting"},{"state":"connected"}]})", true},
      {R"({"sending":"yes","sinks":[{"state":"connected"}]})", true},
      {R"({"sending":1})", false},
      {R"({"sinks":[{"state":"Connected"},{"state":null},3]})", false},
      {R"({"sinks":{"state":"connected"}})", false},
      {R"(null)", false},
  };
  for (const auto& [snapshot, expected] : cases) {
    EXPECT_EQ(sending(parsed(snapshot)), expected) << snapshot;
  }
}

TEST(PayloadSignature, RoleSendingAndInputState) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"role":"on_air","sending":true,"input":{"state":"ok"}})", "on_air|true|ok"},
      {R"({"role":"","input":{"state":"lost"}})", "|false|lost"},
      {R"({"role":3,"sinks":[{"state":"connected"}],"input":{"state":7}})", "|true|"},
      {R"({"role":"standby","input":"ok"})", "standby|false|"},
      {R"(null)", "|false|"},
  };
  for (const auto& [snapshot, expected] : cases) {
    EXPECT_EQ(signature(parsed(snapshot)), expected) << snapshot;
  }
}

TEST(PayloadText, CleansTrimsAndCutsByScalarValue) {
  struct Case {
    std::optional<std::string> value;  // JSON text; nullopt = the key is absent
    std::size_t max;
    std::string expected;  // JSON text
  };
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
      {"12", 300, "null"},
      {"null", 300, "null"},
      {R"(["a"])", 300, "null"},
      {std::nullopt, 300, "null"},
  };
  for (const auto& c : cases) {
    const json::Value v = c.value ? parsed(*c.value) : json::Value{};
    EXPECT_EQ(json::to_text(text(c.value ? &v : nullptr, c.max)), c.expected)
        << c.value.value_or("(absent)") << " max " << c.max;
  }
}

TEST(PayloadText, MalformedUtf8ComesOutReplaced) {
  const json::Value v = json::Value::from_string(
      "a\xff"
      "b");
  const json::Value cleaned = text(&v, 300);
  ASSERT_TRUE(cleaned.is_string());
  EXPECT_EQ(cleaned.string,
            "a\xef\xbf\xbd"
            "b");
}

TEST(PayloadListenUrl, KeepsOnlyPlainHttpAddressesWithoutUserInformation) {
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

TEST(PayloadSink, BuildsTheObjectFromTheEntryAndItsProfile) {
  const json::Value profiles = parsed(R"([
    3,
    {"id":"p0","name":"Other","kind":"shoutcast"},
    {"id":"p1","name":" Main\u0007 ","kind":"icecast"},
    {"id":"p1","name":"Second with the same id","kind":"shoutcast"},
    {"id":"p2","name":"   ","kind":"icecast"},
    {"id":"p3","name":7,"kind":"icecast"}
  ])");
  const std::pair<const char*, const char*> cases[] = {
      {R"({"profileId":"p1","target":"t","bitrate":128,"listenUrl":"HTTP://u:pw@h:8000/live",
           "state":"connected","errorCode":null,"since":"2026-01-01T00:00:00Z","reconnects":2})",
       R"({"bitrate":128,"error_code":null,"listen_url":"http://h:8000/live","name":"Main",)"
       R"("profile_id":"p1","reconnects":2,"server_kind":"icecast","since":"2026-01-01T00:00:00Z",)"
       R"("state":"connected"})"},
      // A name of spaces only, or no string, leaves the entry's target.
      {R"({"profileId":"p2","target":" Studio ","listenUrl":"ftp://h/"})",
       R"({"bitrate":0,"error_code":null,"name":"Studio","profile_id":"p2","reconnects":0,)"
       R"("server_kind":"icecast","since":null,"state":null})"},
      {R"({"profileId":"p3","target":"T"})",
       R"({"bitrate":0,"error_code":null,"name":"T","profile_id":"p3","reconnects":0,)"
       R"("server_kind":"icecast","since":null,"state":null})"},
      // No profile with that id (ids compare byte for byte), or no string id: no server kind.
      {R"({"profileId":"P1","target":"T","state":"error","errorCode":"auth"})",
       R"({"bitrate":0,"error_code":"auth","name":"T","profile_id":"P1","reconnects":0,)"
       R"("server_kind":null,"since":null,"state":"error"})"},
      {R"({"profileId":1,"target":"T"})",
       R"({"bitrate":0,"error_code":null,"name":"T","profile_id":null,"reconnects":0,)"
       R"("server_kind":null,"since":null,"state":null})"},
      {R"(null)", R"({"bitrate":0,"error_code":null,"name":null,"profile_id":null,"reconnects":0,)"
                  R"("server_kind":null,"since":null,"state":null})"},
  };
  for (const auto& [entry, expected] : cases) {
    EXPECT_EQ(json::to_text(sink(parsed(entry), profiles.array)), expected) << entry;
  }
}

TEST(PayloadSink, WithoutProfilesNoEntryHasOne) {
  const json::Value entry = parsed(R"({"profileId":"p1","target":"T"})");
  const json::Value s = sink(entry, {});
  EXPECT_EQ(json::to_text(*s.find("name")), R"("T")");
  EXPECT_TRUE(s.find("server_kind")->is_null());
}

TEST(PayloadSink, OnlyNonNegativeWholeNumbersCount) {
  const std::pair<const char*, const char*> cases[] = {
      {"128", "128"}, {"0", "0"},        {"-1", "0"},   {"128.5", "0"}, {"128.0", "0"},
      {"1e2", "0"},   {R"("128")", "0"}, {"null", "0"}, {"true", "0"},
  };
  for (const auto& [value, expected] : cases) {
    const json::Value s =
        sink(parsed(fmt::format(R"({{"bitrate":{0},"reconnects":{0}}})", value)), {});
    EXPECT_EQ(json::to_text(*s.find("bitrate")), expected) << value;
    EXPECT_EQ(json::to_text(*s.find("reconnects")), expected) << value;
  }
  EXPECT_EQ(json::to_text(*sink(parsed("{}"), {}).find("bitrate")), "0");
}

TEST(PayloadBody, ANullSnapshotGivesEveryFallback) {
  const json::Value levels = parsed(R"({"loudness_lufs":null})");
  EXPECT_EQ(
      json::to_text(heartbeat_body(json::Value{}, levels, "0.4.0", "linux 6.1", {"c1", "c2"})),
      R"({"app_version":"0.4.0","executed_commands":["c1","c2"],)"
      R"("input":{"device":null,"kind":"input","state":"none"},)"
      R"("levels":{"loudness_lufs":null},"os":"linux 6.1","role":"standby",)"
      R"("sending":false,"sinks":[],"title":null})");
}

TEST(PayloadBody, CarriesTheSnapshotWithEveryObjectInKeyOrder) {
  const json::Value snapshot = parsed(R"({
    "role":"on_air","appVersion":"0.4.1","mode":"standalone",
    "input":{"device":"loopback:alsa_output.monitor","state":"ok","errorCode":null},
    "title":{"current":"Artist \u2013 Song","source":"manual"},
    "profiles":[{"id":"p1","name":"Main","kind":"icecast"}],
    "sinks":[{"profileId":"p1","target":"t","bitrate":128,"state":"connected","reconnects":0},
             {"target":"x"}]
  })");
  const json::Value levels = parsed(R"({"rms_db":[-20.0,-21.0]})");
  EXPECT_EQ(json::to_text(heartbeat_body(snapshot, levels, "0.4.0", "linux", {})),
            R"({"app_version":"0.4.1","executed_commands":[],)"
            R"("input":{"device":"loopback:alsa_output.monitor","kind":"loopback","state":"ok"},)"
            R"("levels":{"rms_db":[-20.0,-21.0]},"os":"linux","role":"on_air","sending":true,)"
            R"("sinks":[{"bitrate":128,"error_code":null,"name":"Main","profile_id":"p1",)"
            R"("reconnects":0,"server_kind":"icecast","since":null,"state":"connected"},)"
            R"({"bitrate":0,"error_code":null,"name":"x","profile_id":null,"reconnects":0,)"
            R"("server_kind":null,"since":null,"state":null}],"title":"Artist – Song"})");
}

TEST(PayloadBody, RoleVersionAndTitleFallbacks) {
  struct Case {
    const char* snapshot;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"role":""})", "role", R"("")"},
      {R"({"role":" on_air\u0007"})", "role", "\" on_air\\u0007\""},  // not cleaned
      {R"({"role":null})", "role", R"("standby")"},
      {R"({"appVersion":""})", "app_version", R"("0.4.0")"},
      {R"({"appVersion":5})", "app_version", R"("0.4.0")"},
      {R"({"title":{"current":" \t "}})", "title", "null"},
      {R"({"title":"Song"})", "title", "null"},
      {R"({"input":{"state":" ok "}})", "input",
       R"({"device":null,"kind":"input","state":" ok "})"},
      {R"({"input":{"state":1}})", "input", R"({"device":null,"kind":"input","state":"none"})"},
  };
  for (const auto& c : cases) {
    const json::Value body = heartbeat_body(parsed(c.snapshot), json::Value{}, "0.4.0", "os", {});
    EXPECT_EQ(json::to_text(*body.find(c.key)), c.expected) << c.snapshot;
  }
}

TEST(PayloadBody, InputKindFromTheKeyElseTheStoredDeviceId) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"device":"loopback:sink"})", "loopback"},
      {R"({"device":"app:1234"})", "application"},
      {R"({"device":"Loopback:sink"})", "input"},
      {R"({"device":"App:1234"})", "input"},
      {R"({"device":"loopback"})", "input"},
      {R"({"device":"alsa_input.usb"})", "input"},
      {R"({"device":null})", "input"},
      {R"({})", "input"},
      // The prefix is read before cleaning: a leading blank hides it.
      {R"({"device":" app:1"})", "input"},
      {R"({"device":"app:1","kind":"special"})", "special"},
      {R"({"device":"app:1","kind":2})", "application"},
  };
  for (const auto& [input, expected] : cases) {
    const json::Value snapshot = parsed(fmt::format(R"({{"input":{}}})", input));
    const json::Value body = heartbeat_body(snapshot, json::Value{}, "v", "os", {});
    EXPECT_EQ(body.find("input")->find("kind")->string, expected) << input;
  }
}

TEST(PayloadLevels, AWindowWithoutReadingsSendsTheFloor) {
  LevelsWindow window;
  EXPECT_EQ(json::to_text(window.take(parsed(R"({"rmsDb":[-3.0],"peakDb":[-1.0]})"))),
            R"({"loudness_lufs":null,"peak_db":[-120.0,-120.0],"rms_db":[-120.0,-120.0]})");
}

TEST(PayloadLevels, KeepsTheLoudestPerChannelAndTheLatestLoudness) {
  LevelsWindow window;
  window.add(parsed(R"({"rmsDb":[-6.06,-30],"peakDb":[-3.0,-9.0,0.0],"loudnessLufs":-18.04})"));
  window.add(parsed(R"({"rmsDb":[-12.0,-20.0],"peakDb":"loud"})"));
  window.add(parsed(R"({"rmsDb":[-1.0,"x"],"peakDb":[-4.0,-2.0]})"));  // no reading of rms
  EXPECT_EQ(json::to_text(window.take(parsed(R"({})"))),
            R"({"loudness_lufs":-18.0,"peak_db":[-3.0,-2.0],"rms_db":[-6.1,-20.0]})");
  // The take emptied the window.
  EXPECT_EQ(json::to_text(window.take(parsed(R"({"loudnessLufs":-23})"))),
            R"({"loudness_lufs":-23.0,"peak_db":[-120.0,-120.0],"rms_db":[-120.0,-120.0]})");
}

TEST(PayloadLevels, NullClearsTheLoudnessAMissingKeyKeepsIt) {
  LevelsWindow window;
  window.add(parsed(R"({"loudnessLufs":-14.0})"));
  window.add(parsed(R"({})"));
  EXPECT_EQ(window.loudness, -14.0);
  window.add(parsed(R"({"loudnessLufs":null})"));
  EXPECT_EQ(window.loudness, std::nullopt);
  window.add(parsed(R"({"loudnessLufs":-14.0})"));
  window.add(parsed(R"({"loudnessLufs":"-14"})"));
  EXPECT_EQ(window.loudness, std::nullopt);
}

TEST(PayloadLevels, TheTakeCountsTheReadingOfTheMoment) {
  LevelsWindow window;
  window.add(parsed(R"({"peakDb":[-10.0,-10.0]})"));
  EXPECT_EQ(json::to_text(*window.take(parsed(R"({"peakDb":[-5.0,-50.0]})")).find("peak_db")),
            "[-5.0,-10.0]");
}

TEST(PayloadLevels, RoundsToOneDecimalHalvesAwayFromZero) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.25", "0.3"},    {"-0.25", "-0.3"},        {"-6.06", "-6.1"}, {"-6.04", "-6.0"},
      {"-0.04", "-0.0"},  {"-120", "-120.0"},       {"3", "3.0"},      {"-0.75", "-0.8"},
      {"1e300", "1e300"}, {"-1.7e308", "-1.7e308"},
  };
  for (const auto& [value, expected] : cases) {
    LevelsWindow window;
    const json::Value body =
        window.take(parsed(fmt::format(R"({{"rmsDb":[{0},{0}],"loudnessLufs":{0}}})", value)));
    EXPECT_EQ(json::to_text(*body.find("loudness_lufs")), expected) << value;
    EXPECT_EQ(json::to_text(*body.find("rms_db")), fmt::format("[{0},{0}]", expected)) << value;
  }
}

}  // namespace
}  // namespace korvale::cloud::payload
