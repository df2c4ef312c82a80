/*
 * Checks how a PersistedState becomes JSON text, reaches disk as state.json and comes back. Most
 * tests plant a file in a fresh temporary directory, call load() and compare the returned record
 * with the expected one; several also look at the log and at what became of the file. load() hands
 * back a record even when it fails: it falls back to defaults and moves the file aside, under a
 * .corrupt name when the content was refused and under .unreadable when the entry could not be
 * read as a plain file. Saving takes two steps, to_bytes() for the text and then write() for the
 * file.
 */
#include "core/state/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/util/text.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::state {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;

// The exact saved form of a default record, compared byte for byte: the key order, the two-space
// indent, unset values written as null instead of being left out, and no newline after the last
// brace. A new, renamed or moved field changes this text.
constexpr const char* kDefaultText = R"({
  "backend_url": null,
  "device_id": null,
  "radio": null,
  "config": null,
  "role": "standby",
  "local_stop": false,
  "local_stop_reported": false,
  "desired": null,
  "desired_rev": 0,
  "applied_rev": 0,
  "executed_commands": [],
  "transition": null,
  "transition_ack": null,
  "gain_db": 0.0,
  "input_device": null,
  "manual_title": null,
  "nowplaying_file": null,
  "loudness": {
    "enabled": false,
    "targetLufs": -16.0,
    "maxGainDb": 12.0
  },
  "mode": null,
  "profiles": [],
  "standalone": {
    "on_air": false
  },
  "channel_pending": null
})";

// Distinctive enough that finding it anywhere in the saved text can only mean the password was
// written out.
constexpr const char* kPassword = "s3cret-source-pw";

// A record with every field away from its default.
PersistedState full_state() {
  PersistedState s;
  s.backend_url = "https://svc.example";
  s.device_id = "dev-1";
  s.radio = api::RadioRef{"r1", "Radio One"};
  backend::DeviceConfig c;
  c.config_version = "v3";
  c.radio = {"r1", "Radio One"};
  c.source = {"src-user", kPassword};
  c.streams = {backend::StreamWire{7, "Main", "/live", 128, "mp3", true}};
  c.targets = {api::TargetInfo{"eu", "ice.example", 8000, false}};
  c.channel = api::ChannelRef{"main", "Main"};
  s.config = c;
  auto& r = s.role_state;
  r.role = api::Role::OnAir;
  r.local_stop = true;
  r.local_stop_reported = true;
  r.desired = backend::Desired{api::Role::OnAir, -3.5f, "pulse:mic"};
  r.desired_rev = 12;
  r.applied_rev = 11;
  r.executed_commands = {"c1", "c2"};
  r.transition =
      backend::Transition{"t1", api::TransitionState::Released, api::TransitionPart::Take};
  r.transition_ack = backend::TransitionAck{"t1", backend::AckState::Connected};
  // This gain and the loudness below lie inside the limits that load() applies and are exact in
  // binary, so the round trip can compare them with plain equality.
  s.gain_db = 1.5f;
  s.input_device = "pulse:mic";
  // The inner quotes have to be escaped in the JSON, so the round trip covers escaping too.
  s.manual_title = "Morning \"show\"";
  s.nowplaying_file = "/home/u/now playing.txt";
  s.loudness = {true, -14.0f, 12.0f};
  s.mode = api::Mode::Korvale;
  api::ServerProfile p;
  p.id = "p1";
  p.name = "Mine";
  p.host = "ice.local";
  s.profiles = {p};
  s.standalone.on_air = true;
  s.channel_pending = "b";
  return s;
}

TEST(PersistStateFile, DefaultText) {
  auto text = PersistedState{}.to_bytes();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultText);
}

// What load() leaves in the directory: nothing found and nothing created, the file untouched, the
// file moved to state.json.corrupt with its bytes intact, or the entry itself moved to
// state.json.unreadable.
enum class Fate { absent, stays, corrupt, unreadable };

TEST(PersistStateFile, LoadOutcomes) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;  // makes state.json in the directory
    std::function<bool(const PersistedState&)> expect;
    const char* log;  // expected error line, nullptr: nothing logged
    Fate fate;
  };
  // The returned setup function holds its own copy of the text, because it runs later in the loop,
  // when the argument is gone.
  auto file = [](std::string text) {
    return [text](const fs::path& dir) { write_file(dir / "state.json", text); };
  };
  auto is_default = [](const PersistedState& s) { return s == PersistedState{}; };
  // Columns in the expected errors count from 1 and point at the last character read: in "null
  // gain" the word null fills columns 12 to 15, and in "mode twice" the second value ends at
  // column 37. A repeated known key refuses the whole file, while a repeated unknown key is
  // skipped. One bad field is enough to lose the rest of the record to defaults.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, is_default, nullptr, Fate::absent},
      {"directory", [](const fs::path& d) { fs::create_directory(d / "state.json"); }, is_default,
       "cannot read state file: ", Fate::unreadable},
      {"empty object", file("{}"), is_default, nullptr, Fate::stays},
      {"one key", file(" {\"mode\": \"standalone\"}\n"),
       [](const PersistedState& s) {
         auto want = PersistedState{};
         want.mode = api::Mode::Standalone;
         return s == want;
       },
       nullptr, Fate::stays},
      {"unknown key", file(R"({"zz":[1,{"a":null}],"zz":2,"device_id":"d"})"),
       [](const PersistedState& s) { return s.device_id == "d"; }, nullptr, Fate::stays},
      {"standalone as array", file(R"({"standalone":[true]})"),
       [](const PersistedState& s) { return s.standalone.on_air; }, nullptr, Fate::stays},
      {"mode twice", file(R"({"mode":"standalone","mode":"korvale"})"), is_default,
       "state file unreadable, starting fresh: duplicate field `mode` at line 1 column 37",
       Fate::corrupt},
      {"role twice", file(R"({"role":"standby","role":"standby"})"), is_default,
       "duplicate field `role`", Fate::corrupt},
      {"bad mode", file(R"({"mode":"cloud"})"), is_default, "unknown variant `cloud`",
       Fate::corrupt},
      {"bad role", file(R"({"role":"live"})"), is_default, "unknown variant `live`", Fate::corrupt},
      {"null gain", file(R"({"gain_db":null})"), is_default,
       "state file unreadable, starting fresh: invalid type: null, expected f32 at line 1 column "
       "15",
       Fate::corrupt},
      {"string gain", file(R"({"gain_db":"3"})"), is_default, "state file unreadable",
       Fate::corrupt},
      {"null loudness", file(R"({"loudness":null})"), is_default, "state file unreadable",
       Fate::corrupt},
      {"bad standalone", file(R"({"standalone":1})"), is_default, "struct StandaloneState",
       Fate::corrupt},
      {"config refused", file(R"({"config":{"config_version":"v1"}})"), is_default,
       "missing field `radio`", Fate::corrupt},
      {"acknowledgement refused", file(R"({"transition_ack":{"id":"t","state":"done"}})"),
       is_default, "unknown variant `done`", Fate::corrupt},
      {"empty file", file(""), is_default, "state file unreadable", Fate::corrupt},
      {"array", file("[]"), is_default, "struct PersistedState", Fate::corrupt},
      {"trailing text", file("{} x"), is_default, "state file unreadable", Fate::corrupt},
      {"over the size limit",
       file(R"({"manual_title":")" + std::string(PersistedState::kMaxFileBytes, 'x') + "\"}"),
       is_default, "state file unreadable, starting fresh: file larger than 4 MiB", Fate::corrupt},
      {"link to a device",
       [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "state.json"); }, is_default,
       "cannot read state file: refused: a symbolic link", Fate::unreadable},
      {"link to a state file",
       [](const fs::path& d) {
         // The target holds a valid record, so only the link itself can be the reason for the
         // refusal.
         write_file(d / "elsewhere.json", "{}");
         fs::create_symlink(d / "elsewhere.json", d / "state.json");
       },
       is_default, "cannot read state file: refused: a symbolic link", Fate::unreadable},
      {"fifo", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "state.json").c_str(), 0600), 0); },
       is_default, "cannot read state file: not a regular file", Fate::unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    c.setup(dir.path());
    // symlink_status looks at the entry itself and does not follow a link, so a link counts as
    // present whatever it points to.
    const bool existed = fs::exists(fs::symlink_status(dir / "state.json"));
    // Only a regular file is read for the later comparison. Reading the FIFO would block without a
    // writer, and reading through the link to /dev/zero would never end.
    const auto before = existed && fs::is_regular_file(fs::symlink_status(dir / "state.json"))
                            ? read_file(dir / "state.json")
                            : std::string();
    // Started after the setup, so the captured entries belong to load().
    testkit::LogCapture logs;
    auto state = PersistedState::load(dir.path());
    EXPECT_TRUE(c.expect(state));
    if (c.log) {
      EXPECT_TRUE(logs.contains(log::Level::error, c.log)) << logs.all_text();
    } else {
      EXPECT_TRUE(logs.entries().empty()) << logs.all_text();
    }
    switch (c.fate) {
      case Fate::absent:
        // The directory is still empty, so load() did not write a default file in place of the
        // missing one.
        EXPECT_TRUE(fs::is_empty(dir.path()));
        EXPECT_FALSE(existed);
        break;
      case Fate::stays:
        EXPECT_EQ(read_file(dir / "state.json"), before);
        break;
      case Fate::corrupt:
        EXPECT_FALSE(fs::exists(dir / "state.json"));
        EXPECT_EQ(read_file(dir / "state.json.corrupt"), before);
        break;
      case Fate::unreadable:
        // Both checks avoid following links: a plain exists() would judge the link's target and
        // not whether the link was moved.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "state.json")));
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "state.json.unreadable")));
        break;
    }
  }
}

TEST(PersistStateFile, MissingDataDirectoryGivesDefaults) {
  testkit::TempDir dir;
  testkit::LogCapture logs;
  // A missing directory is treated like a missing file, as a normal first start with defaults and
  // no log entry.
  EXPECT_EQ(PersistedState::load(dir / "not" / "there"), PersistedState{});
  EXPECT_TRUE(logs.entries().empty());
}

TEST(PersistStateFile, BrokenFilesSetAsideKeepTheEarlierOnes) {
  testkit::TempDir dir;
  write_file(dir / "state.json.corrupt", "old");
  for (int i = 1; i <= 6; ++i) {
    // A number is refused as a mode, and its value tells later which round the file came from.
    write_file(dir / "state.json", "{\"mode\":" + std::to_string(i) + "}");
    // Each load moves the broken file away, which frees the name for the next round.
    PersistedState::load(dir.path());
  }
  // The newest under the plain name, then older ones; "old" and the first broken file dropped.
  EXPECT_EQ(read_file(dir / "state.json.corrupt"), "{\"mode\":6}");
  // Five files are kept, the plain name and suffixes 1 to 4. Suffix i holds round 6 - i, so .1 has
  // mode 5 and .4 has mode 2.
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(read_file(dir / ("state.json.corrupt." + std::to_string(i))),
              "{\"mode\":" + std::to_string(6 - i) + "}");
  }
  EXPECT_FALSE(fs::exists(dir / "state.json.corrupt.5"));

  // A rename cannot replace a directory that has something in it, so the older entry must be
  // shifted to .1 before the new one can take the plain name.
  fs::create_directory(dir / "state.json.unreadable");
  write_file(dir / "state.json.unreadable" / "x", "old");
  fs::create_directory(dir / "state.json");
  PersistedState::load(dir.path());
  EXPECT_FALSE(fs::exists(dir / "state.json"));
  EXPECT_TRUE(fs::is_empty(dir / "state.json.unreadable"));
  EXPECT_EQ(read_file(dir / "state.json.unreadable.1" / "x"), "old");

  // Once moved aside, the next save can take the file's place again.
  auto text = PersistedState{}.to_bytes();
  ASSERT_TRUE(text);
  EXPECT_TRUE(PersistedState::write(dir.path(), *text));
}

TEST(PersistStateFile, ABrokenFileIsLoggedShortAndClean) {
  // 1 MiB stays below the 4 MiB file limit, so the refusal comes from parsing the content, yet it
  // is far longer than a log message may be.
  const std::string big(1024 * 1024, 'y');
  const std::string cases[] = {
      R"({"gain_db":")" + big + "\"}",                     // the value is quoted in the error
      R"({"manual_title":")" + big + "\xff\xfe\x01\n\"}",  // invalid UTF-8, control bytes
      "\xff\x01" + big,
  };
  for (const auto& content : cases) {
    testkit::TempDir dir;
    write_file(dir / "state.json", content);
    testkit::LogCapture logs;
    EXPECT_EQ(PersistedState::load(dir.path()), PersistedState{});
    const auto entries = logs.entries();
    // Stops the case here if nothing was logged, since front() needs an entry. The output is cut
    // because a failing message could be a megabyte long.
    ASSERT_EQ(entries.size(), 1u) << logs.all_text().substr(0, 500);
    const auto& message = entries.front().message;
    EXPECT_TRUE(message.starts_with("state file unreadable, starting fresh: ")) << message;
    EXPECT_LE(message.size(), 1000u);
    // Shortening must not split a multi-byte character, and invalid bytes from the file must not
    // reach the log.
    EXPECT_TRUE(util::is_valid_utf8(message));
    // The backslash is in the set as well, so control bytes may not appear in escaped form either.
    EXPECT_EQ(message.find_first_of("\x01\n\\"), std::string::npos) << message;
    // Only the log message is shortened; the file set aside keeps its full content.
    EXPECT_EQ(read_file(dir / "state.json.corrupt"), content);
  }
}

// Values beyond a limit move to the nearest one: a target of -40 becomes -24 and -3 becomes -9, a
// maximum gain of 20 becomes 12, and a gain of -31 becomes -30. 1e39 does not fit in a float: in
// the loudness fields it gives the defaults -16 and 12, but as gain_db it gives the upper limit
// 20. Keys left out keep their defaults.
TEST(PersistStateFile, OutsideValuesAreMadeSaneOnLoad) {
  struct Case {
    const char* text;
    api::LoudnessStatus loudness;
    float gain_db;
  } cases[] = {
      {R"({"loudness":{"enabled":true,"targetLufs":-40,"maxGainDb":20}})",
       {true, -24.0f, 12.0f},
       0.0f},
      {R"({"loudness":{"targetLufs":-3}})", {false, -9.0f, 12.0f}, 0.0f},
      {R"({"loudness":{"targetLufs":1e39,"maxGainDb":-1e39}})", {false, -16.0f, 12.0f}, 0.0f},
      {R"({"gain_db":1e39})", {}, 20.0f},
      {R"({"gain_db":-31})", {}, -30.0f},
      {R"({"gain_db":-6.5})", {}, -6.5f},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    write_file(dir / "state.json", c.text);
    auto s = PersistedState::load(dir.path());
    EXPECT_EQ(s.loudness, c.loudness) << c.text;
    EXPECT_EQ(s.gain_db, c.gain_db) << c.text;
  }
}

TEST(PersistStateFile, RoundTripKeepsEverythingButThePassword) {
  testkit::TempDir dir;
  const auto state = full_state();
  auto text = state.to_bytes();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find(kPassword), std::string::npos);
  // The user name is still there, so the source was saved and just its password left out.
  EXPECT_NE(text->find("\"username\": \"src-user\""), std::string::npos);
  EXPECT_TRUE(text->starts_with("{\n  \"backend_url\": "));
  EXPECT_TRUE(text->ends_with("\n  \"channel_pending\": \"b\"\n}"));
  ASSERT_TRUE(PersistedState::write(dir.path(), *text));
  EXPECT_EQ(read_file(dir / "state.json"), *text);

  auto back = PersistedState::load(dir.path());
  ASSERT_TRUE(back.config);
  EXPECT_EQ(back.config->source.password, "");
  // The password is the one permitted difference, so it is cleared in the expected record before
  // everything else is compared.
  auto want = state;
  want.config->source.password.clear();
  EXPECT_EQ(back, want);
}

TEST(PersistStateFile, UnknownKeysAreGoneAfterTheNextSave) {
  testkit::TempDir dir;
  write_file(dir / "state.json", R"({"old_key":{"x":1},"device_id":"d","role":"on_air"})");
  auto s = PersistedState::load(dir.path());
  // In the file the role is a top-level key, although the record keeps it inside role_state.
  EXPECT_EQ(s.role_state.role, api::Role::OnAir);
  auto text = s.to_bytes();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("old_key"), std::string::npos);
}

TEST(PersistStateFile, DesiredGainBeyondTheFloatRangeSurvives) {
  testkit::TempDir dir;
  write_file(dir / "state.json",
             R"({"device_id":"d","mode":"korvale","desired":{"role":"on_air","gain_db":1e39}})");
  auto s = PersistedState::load(dir.path());
  ASSERT_TRUE(s.role_state.desired);
  // 1e39 is above the largest float, about 3.4e38, and comes out as the upper limit 20. An
  // infinity kept here could not be saved, as JSON has no number for it.
  EXPECT_EQ(s.role_state.desired->gain_db, 20.0f);
  auto text = s.to_bytes();
  ASSERT_TRUE(text);
  ASSERT_TRUE(PersistedState::write(dir.path(), *text));
  // Started after the first load, so it shows that the text just saved is accepted without
  // complaint.
  testkit::LogCapture logs;
  auto again = PersistedState::load(dir.path());
  EXPECT_TRUE(logs.entries().empty()) << logs.all_text();
  EXPECT_EQ(again, s);
  EXPECT_EQ(again.device_id, "d");
}

TEST(PersistStateFile, NowPlayingPathMustBeValidText) {
  PersistedState s;
  // The byte 0xFF never occurs in UTF-8 but is allowed in a Linux path. JSON text cannot carry it,
  // so to_bytes() fails and does not save a changed path.
  s.nowplaying_file = std::string("/tmp/\xff.txt");
  auto text = s.to_bytes();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

TEST(PersistStateFile, KeepLocalSettingsCopiesExactlyItsFields) {
  PersistedState target;
  target.mode = api::Mode::Korvale;
  target.gain_db = -3.0f;
  const auto source = full_state();
  // The expected record starts from the target, so any further field copied from the source would
  // show: the gain must stay -3 and not become 1.5.
  auto want = target;
  want.mode = source.mode;
  want.profiles = source.profiles;
  want.standalone = source.standalone;
  target.keep_local_settings(source);
  EXPECT_EQ(target, want);

  // Unset values are copied too: the mode is cleared and the profiles are emptied, not kept from
  // before.
  PersistedState unset;
  target.keep_local_settings(unset);
  EXPECT_FALSE(target.mode);
  EXPECT_TRUE(target.profiles.empty());
  EXPECT_FALSE(target.standalone.on_air);
}

}  // namespace
}  // namespace korvale::state
