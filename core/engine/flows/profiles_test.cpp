
/*
 * Checks the cleaning of server profiles and passwords as pure functions, then saving, deleting
 * and the mode change on an engine built over fakes. The cleaning rules sit in a table whose rows
 * edit one clean profile and name either the refusal or the wanted result. The profile operations
 * are judged from several sides at once: the returned value, the state in memory, the fake keyring
 * with its call counts, the files on disk and the captured log. The mode tests build a State by
 * hand, start an engine from it and compare what the change left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/engine/flows/profiles.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using api::ServerKind;
using api::ServerProfile;
using Code = CoreError::Code;
using Op = testkit::FakeKeyring::Op;

// An engine over fakes whose saves land in a scratch directory of this test program.
testkit::TestCore test_core(State state = {}) {
  // Static, so the directory outlives every engine made here. These engines share it, so a test
  // that compares files needs a directory of its own, as the Profiles fixture has.
  static const testkit::TempDir scratch;
  return testkit::make_test_core(std::move(state), {.data_dir = scratch.path()});
}

// A profile that is already clean: normalising it changes nothing.
ServerProfile clean_profile() {
  // The kind and the stream id keep their defaults. The Icecast rows of the table set no kind and
  // so rely on the default being Icecast.
  ServerProfile p;
  p.name = "Studio";
  p.host = "radio.example";
  p.port = 8000;
  p.mount = "/live";
  p.username = "source";
  p.format = "mp3";
  p.bitrate = 128;
  return p;
}

// Needed for characters of more than one byte, which the repeating constructor of std::string
// cannot take.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

using Edit = void (*)(ServerProfile&);

// Both edits start from a fresh clean_profile(), so a row states differences only. Without the
// last field the result must equal the clean profile: " live " as the mount has to come out as
// "/live". The edits are plain function pointers, so their lambdas cannot capture anything.
struct NormalizeCase {
  std::string_view name;
  Edit given;                             // applied to clean_profile() before normalising
  std::string_view refusal;               // empty: accepted
  Edit expected = [](ServerProfile&) {};  // applied to clean_profile(): the result wanted
};

// These texts repeat the ones in profiles.cpp word for word and are compared exactly, so a
// reworded refusal has to be changed in both places.
constexpr std::string_view kHost = "host: a server name or IP address";
constexpr std::string_view kHostPort = "host: put the port in its own field";
constexpr std::string_view kPort = "port: 1-65535 (Shoutcast also uses the next port)";
constexpr std::string_view kMountRequired = "mount: required for Icecast, e.g. /live";
constexpr std::string_view kMountChars = "mount: no spaces, ? or #";
constexpr std::string_view kUser = "username: no ':' or line breaks";
constexpr std::string_view kUserLength = "username: at most 100 characters";
constexpr std::string_view kStreamId = "stream id: 1 or more";
constexpr std::string_view kBitrate =
    "bitrate: one of 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 kbps";
constexpr std::string_view kListenScheme = "listen URL: http:// or https://";
constexpr std::string_view kListenUser = "listen URL: no user name or password in it";
constexpr std::string_view kListenSpaces = "listen URL: no spaces";

// Rows on a limit come in pairs, the last value that passes and the first that does not, such as
// 253 and 254 bytes for the host.
const NormalizeCase kNormalize[] = {
    // Host.
    {"a pasted address keeps the server part and is sent to the port field",
     [](ServerProfile& p) { p.host = "https://radio.example:8000/live?x=1"; }, kHostPort},
    {"the scheme prefix is exact in letter case",
     [](ServerProfile& p) { p.host = "HTTP://radio.example"; }, kHost},
    {"scheme and path go", [](ServerProfile& p) { p.host = "http://radio.example/live"; }, {}},
    {"a query after the host goes",
     [](ServerProfile& p) { p.host = "shoutcast://radio.example?x=1"; },
     {}},
    {"the path is cut before the next scheme is looked for",
     [](ServerProfile& p) { p.host = "icecast://http://radio.example"; }, kHostPort},
    {"Unicode white space around is trimmed",
     [](ServerProfile& p) { p.host = "\u00a0\u2003radio.example\t "; },
     {}},
    {"IPv6 in brackets loses them and keeps its colons",
     [](ServerProfile& p) { p.host = "[2001:db8::1]"; },
     {},
     [](ServerProfile& p) { p.host = "2001:db8::1"; }},
    {"only the brackets", [](ServerProfile& p) { p.host = "[]"; }, kHost},
    {"empty host", [](ServerProfile& p) { p.host = "  "; }, kHost},
    {"253 bytes pass",
     [](ServerProfile& p) { p.host = std::string(253, 'a'); },
     {},
     [](ServerProfile& p) { p.host = std::string(253, 'a'); }},
    {"254 bytes do not", [](ServerProfile& p) { p.host = std::string(254, 'a'); }, kHost},
    {"bytes, not characters, are counted",
     [](ServerProfile& p) {
       // 127 letters of two bytes make 254 bytes, one over the limit, while a count of characters
       // would have let them pass.
       p.host.clear();
       for (int i = 0; i < 127; ++i) p.host += "\u00e9";  // 254 bytes, 127 characters
     },
     kHost},
    {"a space inside", [](ServerProfile& p) { p.host = "radio example"; }, kHost},
    {"a user name before the host", [](ServerProfile& p) { p.host = "dj@radio.example"; }, kHost},
    {"a backslash", [](ServerProfile& p) { p.host = "radio\\example"; }, kHost},
    {"a control character", [](ServerProfile& p) { p.host = "radio\x7f.example"; }, kHost},
    {"a fragment mark", [](ServerProfile& p) { p.host = "radio#example"; }, kHost},
    {"one colon means a port", [](ServerProfile& p) { p.host = "radio.example:8000"; }, kHostPort},
    {"the first refusal ends it",
     [](ServerProfile& p) {
       // Host and bitrate are both wrong here; the host is looked at first, so its text is the one
       // returned.
       p.host = "bad host";
       p.bitrate = 150;
     },
     kHost},
    // Port.
    {"port 65535 for Icecast",
     [](ServerProfile& p) { p.port = 65535; },
     {},
     [](ServerProfile& p) { p.port = 65535; }},
    {"port 0", [](ServerProfile& p) { p.port = 0; }, kPort},
    {"port 65535 for Shoutcast 1",
     [](ServerProfile& p) {
       // The same port passes for Icecast in the row above; only the kind makes the difference.
       p.kind = ServerKind::Shoutcast1;
       p.port = 65535;
     },
     kPort},
    {"port 65535 for Shoutcast 2",
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast2;
       p.port = 65535;
     },
     kPort},
    // Icecast mount and user name.
    {"a mount gets its slash", [](ServerProfile& p) { p.mount = " live "; }, {}},
    {"a mount of only a slash", [](ServerProfile& p) { p.mount = "/"; }, kMountRequired},
    {"a mount of only spaces", [](ServerProfile& p) { p.mount = "   "; }, kMountRequired},
    {"a space inside the mount", [](ServerProfile& p) { p.mount = "/my live"; }, kMountChars},
    {"a query in the mount", [](ServerProfile& p) { p.mount = "/live?x"; }, kMountChars},
    {"an empty user name is source", [](ServerProfile& p) { p.username = " "; }, {}},
    {"a user name is trimmed",
     [](ServerProfile& p) { p.username = " dj "; },
     {},
     [](ServerProfile& p) { p.username = "dj"; }},
    {"a colon in the user name", [](ServerProfile& p) { p.username = "dj:pw"; }, kUser},
    {"a line break inside the user name", [](ServerProfile& p) { p.username = "d\nj"; }, kUser},
    {"a user name of 100 characters, counted after trimming",
     [](ServerProfile& p) { p.username = " " + std::string(100, 'u') + " "; },
     {},
     [](ServerProfile& p) { p.username = std::string(100, 'u'); }},
    {"a user name of 101 characters", [](ServerProfile& p) { p.username = std::string(101, 'u'); },
     kUserLength},
    {"characters, not bytes, are counted in the user name",
     [](ServerProfile& p) { p.username = repeated("\u00e9", 100); },  // 200 bytes
     {},
     [](ServerProfile& p) { p.username = repeated("\u00e9", 100); }},
    {"101 two-byte characters", [](ServerProfile& p) { p.username = repeated("\u00e9", 101); },
     kUserLength},
    // Shoutcast.
    {"Shoutcast mount and user name are only sanitised; any stream id stays",
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast1;
       // The literal is split because a hex escape takes every hex digit that follows: "\x01b"
       // would be one character. The control character and the outer spaces go, which leaves "ab".
       p.mount =
           " a\x01"
           "b ";
       // Stays empty for Shoutcast, where the Icecast row turns a blank user name into "source".
       p.username = "";
       // A Shoutcast 1 profile keeps a stream id of 0, the value that is refused for Shoutcast 2
       // further down.
       p.stream_id = 0;
     },
     {},
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast1;
       p.mount = "ab";
       p.username = "";
       p.stream_id = 0;
     }},
    {"Shoutcast 2 without stream id streams id 1",
     [](ServerProfile& p) { p.kind = ServerKind::Shoutcast2; },
     {},
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast2;
       // The default is written into the profile, so the result differs from the input although
       // nothing was refused.
       p.stream_id = 1;
     }},
    {"Shoutcast 2 stream id 0",
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast2;
       // A given 0 is not the same as no id, which the row above turns into 1.
       p.stream_id = 0;
     },
     kStreamId},
    {"Shoutcast 2 stream id above 2147483647",
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast2;
       // Fits an unsigned 32-bit number, so the refusal comes from the limit and not from an
       // overflow.
       p.stream_id = 3000000000u;
     },
     kStreamId},
    {"Shoutcast 2 stream id 2147483647",
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast2;
       // The limit itself is still accepted.
       p.stream_id = 2147483647u;
     },
     {},
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast2;
       p.stream_id = 2147483647u;
     }},
    // Format and bitrate.
    {"MP3 with spaces around", [](ServerProfile& p) { p.format = " MP3 "; }, {}},
    {"an empty format is mp3", [](ServerProfile& p) { p.format = ""; }, {}},
    {"another format is kept here",
     [](ServerProfile& p) { p.format = " OGG"; },
     {},
     [](ServerProfile& p) { p.format = "ogg"; }},
    {"bitrate 320",
     [](ServerProfile& p) { p.bitrate = 320; },
     {},
     [](ServerProfile& p) { p.bitrate = 320; }},
    {"bitrate 150", [](ServerProfile& p) { p.bitrate = 150; }, kBitrate},
    {"bitrate 0", [](ServerProfile& p) { p.bitrate = 0; }, kBitrate},
    // Texts and names.
    {"texts lose control characters and are cut",
     [](ServerProfile& p) {
       // Split for the same reason as the mount above, since 'd' is a hex digit. What is left is
       // "Studio", the name of the clean profile, so the expected edit does not mention it.
       p.name =
           " Stu\x1b"
           "dio ";
       p.station_name = std::string(250, 's');
       // Control characters are dropped and not turned into spaces, so the two words close up to
       // "Nightshift".
       p.description = "\tNight\nshift ";
       // One character over the limit of 100, so exactly the last one is lost.
       p.genre = std::string(101, 'g');
       p.url = " https://radio.example ";
     },
     {},
     [](ServerProfile& p) {
       p.station_name = std::string(200, 's');
       p.description = "Nightshift";
       p.genre = std::string(100, 'g');
       p.url = "https://radio.example";
     }},
    {"an empty Icecast name is host and mount",
     [](ServerProfile& p) {
       // Not empty as typed, but empty once cleaned, which is when the replacement name is made.
       p.name = " \x07 ";
       p.host = "h";
       // The missing slash is added before the name is built, so the name is "h/m" and not "hm".
       p.mount = "m";
     },
     {},
     [](ServerProfile& p) {
       p.name = "h/m";
       p.host = "h";
       p.mount = "/m";
     }},
    {"an empty Shoutcast 1 name is host and port",
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast1;
       // The mount "/live" of the clean profile is still there but takes no part in the name; the
       // port 8000 does.
       p.name = "";
       p.host = "h";
     },
     {},
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast1;
       p.name = "h:8000";
       p.host = "h";
     }},
    {"an empty Shoutcast 2 name carries the stream id",
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast2;
       p.name = "";
       p.host = "h";
       // Differs from the default of 1, so the name shows that the given id is used.
       p.stream_id = 2;
     },
     {},
     [](ServerProfile& p) {
       p.kind = ServerKind::Shoutcast2;
       p.name = "h:8000 #2";
       p.host = "h";
       p.stream_id = 2;
     }},
    // Listen address.
    {"a listen URL of only spaces is none", [](ServerProfile& p) { p.listen_url = "  "; }, {}},
    {"a listen URL is trimmed",
     [](ServerProfile& p) { p.listen_url = " https://radio.example:8000/live "; },
     {},
     [](ServerProfile& p) { p.listen_url = "https://radio.example:8000/live"; }},
    {"a listen URL with a query right after the host",
     [](ServerProfile& p) { p.listen_url = "http://radio.example?x=1"; },
     {},
     [](ServerProfile& p) { p.listen_url = "http://radio.example?x=1"; }},
    {"another scheme", [](ServerProfile& p) { p.listen_url = "ftp://radio.example/"; },
     kListenScheme},
    {"the scheme's letter case is exact",
     [](ServerProfile& p) { p.listen_url = "HTTP://radio.example/"; }, kListenScheme},
    {"only the scheme", [](ServerProfile& p) { p.listen_url = "http://"; }, kListenScheme},
    {"an empty authority", [](ServerProfile& p) { p.listen_url = "https:///live"; }, kListenScheme},
    {"credentials in the authority",
     [](ServerProfile& p) { p.listen_url = "http://dj:pw@radio.example/live"; }, kListenUser},
    {"a space in the path", [](ServerProfile& p) { p.listen_url = "http://radio.example/my live"; },
     kListenSpaces},
    {"a control character in the path",
     [](ServerProfile& p) { p.listen_url = "http://radio.example/\x01"; }, kListenSpaces},
};

TEST(NormalizeProfile, EveryRule) {
  for (const auto& c : kNormalize) {
    // Names the row in every failure message below, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    ServerProfile profile = clean_profile();
    c.given(profile);
    const auto result = normalize_profile(profile);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), CoreError(Code::InvalidInput, std::string(c.refusal)));
      // What a refused profile looks like is not checked: fields before the refused one may
      // already be cleaned.
      continue;
    }
    // The detail is read only when the check fails, that is when the result does hold an error.
    ASSERT_TRUE(result) << *result.error().detail();
    ServerProfile expected = clean_profile();
    c.expected(expected);
    EXPECT_EQ(profile, expected);
    // A second pass must change nothing, because a saved profile goes through the same cleaning
    // again at the next save.
    auto again = profile;
    ASSERT_TRUE(normalize_profile(again));
    EXPECT_EQ(again, profile) << "a cleaned profile stays as it is";
  }
}

// The cases cover both limits and their order. The one of 2001 bytes ending in a line feed breaks
// both rules and must name the line break.
TEST(ProfilePassword, ControlCharactersAndMoreThan1024BytesAreRefusedOthersPass) {
  const CoreError line_break(Code::InvalidInput, "the password cannot contain line breaks");
  const CoreError too_long(Code::InvalidInput, "password: at most 1024 bytes");
  struct Case {
    std::string name;
    std::string password;
    std::optional<CoreError> refusal;
  };
  // The two cases of 513 characters show that bytes are counted: 511 x 2 + 2 = 1024 passes and 512
  // x 2 + 1 = 1025 does not. The C1 control takes two bytes in UTF-8, so it is found only when the
  // text is decoded.
  const Case cases[] = {
      {"a header forged", "pw\r\nicy-name: x", line_break},
      {"a line feed", "pw\n", line_break},
      {"DEL", "\x7f", line_break},
      {"a C1 control", "pw\u0085", line_break},
      {"empty", "", std::nullopt},
      {"spaces kept", " spaces kept ", std::nullopt},
      {"marks and a non-ASCII letter", "p\u00e4ss:w@rd#?", std::nullopt},
      {"1024 bytes", std::string(1024, 'p'), std::nullopt},
      {"1025 bytes", std::string(1025, 'p'), too_long},
      {"1024 bytes in 513 characters", repeated("\u00e9", 511) + "pw", std::nullopt},
      {"1025 bytes in 513 characters", repeated("\u00e9", 512) + "p", too_long},
      {"a line break in a long one", std::string(2000, 'p') + "\n", line_break},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = check_profile_password(c.password);
    if (c.refusal) {
      EXPECT_EQ(result.error(), *c.refusal);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

// The engine's profile operations over the fake keyring.
class Profiles : public ::testing::Test {
 protected:
  // Asks the secret store itself. Together with password_in_state it shows whether the store and
  // the copy in memory agree.
  std::optional<std::string> secret(const std::string& id) {
    return t_.core->secrets().with(
        [&](secrets::SecretStore& store) { return store.get(profile_password_key(id)); });
  }
  std::optional<std::string> password_in_state(const std::string& id) {
    return t_.core->with_state([&](const State& s) -> std::optional<std::string> {
      auto found = s.profile_passwords.find(id);
      if (found == s.profile_passwords.end()) return std::nullopt;
      return found->second;
    });
  }
  // A failed save marks the test as failed but does not stop it; the caller then goes on with an
  // empty profile.
  ServerProfile saved(ServerProfile profile, std::optional<std::string> password) {
    auto result = flows::save_profile(*t_.core, std::move(profile), std::move(password));
    if (!result) ADD_FAILURE() << api::to_string(result.error());
    return result.value_or(ServerProfile{});
  }

  // Has to stand before t_: members are built in this order and destroyed in reverse, so the
  // directory exists before the engine and outlasts it.
  testkit::TempDir dir_;
  testkit::TestCore t_ = testkit::make_test_core({}, {.data_dir = dir_.path()});
};

TEST_F(Profiles, NewProfilesGetTheirOwnIdsAndASaveWithAnIdReplacesInPlace) {
  const auto first = saved(clean_profile(), std::nullopt);
  auto second_given = clean_profile();
  second_given.name = "Backup";
  const auto second = saved(second_given, std::nullopt);
  // The first and second saves give no id, so each gets a random one and neither replaces the
  // other.
  EXPECT_NE(first.id, second.id);
  for (const auto& id : {first.id, second.id}) {
    EXPECT_EQ(id.size(), 36u);
    // In the text form of a UUID eight digits, a hyphen, four digits and another hyphen come
    // first, which puts the version digit at index 14.
    EXPECT_EQ(id[14], '4') << "version 4";
  }

  auto edited = first;
  edited.name = "Studio B";
  // Needs cleaning on purpose, to show that the returned and the listed profile are the cleaned
  // one and not the text as typed.
  edited.host = " http://studio-b.example/live ";
  const auto replaced = saved(edited, std::nullopt);
  EXPECT_EQ(replaced.id, first.id);
  EXPECT_EQ(replaced.host, "studio-b.example") << "the saved profile is the cleaned one";
  const auto list = flows::list_profiles(*t_.core);
  ASSERT_EQ(list.size(), 2u);
  // An erase followed by an append would have put the edited profile behind the backup.
  EXPECT_EQ(list[0], replaced) << "the replaced profile keeps its place";
  EXPECT_EQ(list[1], second);
}

TEST_F(Profiles, PasswordAbsentKeepsEmptyForgetsGivenStores) {
  testkit::LogCapture logs;
  const auto profile = saved(clean_profile(), "s3cret-pw");
  EXPECT_EQ(secret(profile.id), "s3cret-pw");
  EXPECT_EQ(password_in_state(profile.id), "s3cret-pw");

  // Also saves with an id that exists, so the same profile is replaced and not added again.
  saved(profile, std::nullopt);
  EXPECT_EQ(secret(profile.id), "s3cret-pw") << "no password given: the stored one stays";
  EXPECT_EQ(password_in_state(profile.id), "s3cret-pw");

  saved(profile, "");
  EXPECT_EQ(secret(profile.id), std::nullopt);
  EXPECT_EQ(password_in_state(profile.id), std::nullopt);
  // One removal for three saves: it comes from the empty password, while the save without a
  // password did not touch the store.
  EXPECT_EQ(t_.keyring->calls(Op::Remove), 1u);

  EXPECT_EQ(logs.count("profile saved"), 3u);
  // The log is searched as a whole, since the password could leak through any message or field.
  EXPECT_EQ(logs.all_text().find("s3cret-pw"), std::string::npos);
}

// Every file of the data directory with its content.
std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
  // A map sorts by file name, so two snapshots compare equal whatever order the directory is
  // listed in. Subdirectories are not entered.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = testkit::read_file(entry.path());
  }
  return files;
}

TEST_F(Profiles, RefusalsStoreNothing) {
  // A credential store that refuses writes puts the passwords into the file beside the state.
  t_.keyring->set_mode(Op::Set, testkit::FakeKeyring::Mode::Fail);
  const auto profile = saved(clean_profile(), "old-pw");
  // Counted after the first save, which itself tried the keyring; a refused save must add nothing
  // to it.
  const auto sets = t_.keyring->calls(Op::Set);
  const auto files = files_in(dir_.path());
  // Makes sure the snapshot holds both files; comparing two snapshots without them would prove
  // nothing.
  ASSERT_TRUE(files.contains("state.json"));
  ASSERT_TRUE(files.contains("secrets.json"));
  const auto passwords = t_.core->with_state([](const State& s) { return s.profile_passwords; });

  auto edited = profile;
  // A changed name makes any save that slips through visible in the list and in the state file.
  edited.name = "Changed";
  EXPECT_EQ(flows::save_profile(*t_.core, edited, "new\npw").error(),
            CoreError(Code::InvalidInput, "the password cannot contain line breaks"));
  EXPECT_EQ(flows::save_profile(*t_.core, edited, std::string(1025, 'p')).error(),
            CoreError(Code::InvalidInput, "password: at most 1024 bytes"));
  // From here on the password is valid and the profile is not, which shows that the password is
  // not stored before the profile has been checked.
  auto long_user = edited;
  long_user.username = std::string(101, 'u');
  EXPECT_EQ(flows::save_profile(*t_.core, long_user, "new-pw").error(),
            CoreError(Code::InvalidInput, std::string(kUserLength)));
  auto bad_host = edited;
  bad_host.host = "a b";
  EXPECT_EQ(flows::save_profile(*t_.core, bad_host, "new-pw").error(),
            CoreError(Code::InvalidInput, std::string(kHost)));
  // One character too many, a forbidden sign, and letters outside ASCII. The rest of the profile
  // is clean, so the id alone causes the refusal.
  for (std::string id : {std::string(65, 'a'), std::string("a/b"), std::string("\u00e9t\u00e9")}) {
    auto bad_id = clean_profile();
    bad_id.id = id;
    EXPECT_EQ(flows::save_profile(*t_.core, bad_id, "new-pw").error(),
              CoreError(Code::InvalidInput, "invalid profile id"))
        << id;
  }

  // Reading the keyring, the list, the state and the files covers every place in which a half-done
  // save could leave a trace.
  EXPECT_EQ(t_.keyring->calls(Op::Set), sets);
  EXPECT_EQ(secret(profile.id), "old-pw");
  EXPECT_EQ(flows::list_profiles(*t_.core), std::vector{profile});
  EXPECT_EQ(t_.core->with_state([](const State& s) { return s.profile_passwords; }), passwords);
  EXPECT_EQ(files_in(dir_.path()), files) << "state and secret files as they were";

  auto longest = clean_profile();
  // 60 + 4 = 64 characters, the longest id allowed, with a hyphen, an underscore, a digit and a
  // capital letter among them.
  longest.id = std::string(60, 'x') + "-_9Z";
  EXPECT_EQ(saved(longest, std::nullopt).id, longest.id) << "64 characters of the allowed set";
}

TEST_F(Profiles, SecretThatCannotBeWrittenFailsTheSave) {
  // A keyring that refuses writes sends the store to the file, which cannot be written under
  // a data directory that is a plain file.
  const auto not_a_dir = dir_ / "plain-file";
  testkit::write_file(not_a_dir, "");
  auto t = testkit::make_test_core({}, {.data_dir = not_a_dir});
  t.keyring->set_mode(Op::Set, testkit::FakeKeyring::Mode::Fail);
  const auto result = flows::save_profile(*t.core, clean_profile(), "pw");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), Code::Storage);
  // The password is written first, so its failure keeps the profile out of the list too.
  EXPECT_TRUE(flows::list_profiles(*t.core).empty());
  // Although nothing was saved, the warning has reached the state: it is stored before the failure
  // is returned.
  EXPECT_TRUE(t.core->with_state([](const State& s) {
    return s.profile_passwords.empty() && s.secrets_warning.has_value();
  })) << "the store's warning is shown";
}

TEST_F(Profiles, DeleteRemovesProfileAndPassword) {
  testkit::LogCapture logs;
  const auto kept = saved(clean_profile(), "kept-pw");
  // Same content as the kept one, so only the id can decide which of the two is deleted.
  const auto gone = saved(clean_profile(), "gone-pw");

  EXPECT_EQ(flows::delete_profile(*t_.core, "no-such-id").error(),
            CoreError(Code::InvalidInput, "unknown profile"));
  // An unknown id is refused before the secret store is touched.
  EXPECT_EQ(t_.keyring->calls(Op::Remove), 0u);
  EXPECT_EQ(flows::list_profiles(*t_.core).size(), 2u);

  ASSERT_TRUE(flows::delete_profile(*t_.core, gone.id));
  EXPECT_EQ(flows::list_profiles(*t_.core), std::vector{kept});
  EXPECT_EQ(secret(gone.id), std::nullopt);
  EXPECT_EQ(password_in_state(gone.id), std::nullopt);
  EXPECT_EQ(secret(kept.id), "kept-pw");
  EXPECT_EQ(logs.count("profile deleted"), 1u);
}

TEST_F(Profiles, SaveAndDeleteLeaveSendersAloneWhileOffAir) {
  // The mode alone is set and on_air is left as it was, so both operations reach the step that
  // brings senders in line with nothing to send.
  t_.core->with_state([](State& s) { s.persisted.mode = api::Mode::Standalone; });
  auto profile = saved(clean_profile(), "pw");
  ASSERT_TRUE(flows::delete_profile(*t_.core, profile.id));
  EXPECT_TRUE(t_.sinks->senders().empty());
}

// Mode changes.

State standalone_on_air() {
  // Busy by the on_air flag, which counts in standalone mode.
  State s;
  s.persisted.mode = api::Mode::Standalone;
  s.persisted.standalone.on_air = true;
  return s;
}

State cloud_on_air() {
  // Busy by its role, which is what counts in cloud mode.
  State s;
  s.persisted.mode = api::Mode::Korvale;
  s.persisted.role_state.role = api::Role::OnAir;
  return s;
}

TEST(SetMode, TheSameModeDoesNothingEvenOnAir) {
  testkit::LogCapture logs;
  auto t = test_core(standalone_on_air());
  // The whole saved state is compared, so a raised action number or a cleared pending channel
  // would show as well.
  const auto before = t.core->with_state([](const State& s) { return s.persisted; });
  EXPECT_TRUE(flows::set_mode(*t.core, api::Mode::Standalone));
  EXPECT_EQ(t.core->with_state([](const State& s) { return s.persisted; }), before);
  EXPECT_FALSE(logs.contains("mode changed"));
}

TEST(SetMode, ABusyDeviceRefuses) {
  struct Case {
    std::string_view name;
    State state;
    api::Mode to;
  };
  // No mode and no on-air role are set here; the open transition alone has to make the device
  // busy.
  State handover;
  handover.persisted.role_state.transition =
      backend::Transition{"t-1", api::TransitionState::Requested, api::TransitionPart::Release};
  State unchosen_on_air = cloud_on_air();
  // Without a mode the on-air role still has to count, as it does in cloud mode.
  unchosen_on_air.persisted.mode.reset();
  const Case cases[] = {
      {"standalone streaming", standalone_on_air(), api::Mode::Korvale},
      {"cloud mode on air", cloud_on_air(), api::Mode::Standalone},
      {"a hand-over of this device under way", handover, api::Mode::Standalone},
      {"no mode chosen yet: the cloud rule", unchosen_on_air, api::Mode::Standalone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = test_core(c.state);
    EXPECT_EQ(flows::set_mode(*t.core, c.to).error(), CoreError(Code::OnAir));
    // A refusal must leave the saved state as it was, the action number included.
    EXPECT_EQ(t.core->with_state([](const State& s) { return s.persisted; }), c.state.persisted);
  }
}

TEST(SetMode, AChangeResetsTheOldModesStateAndStopsSenders) {
  // Both rounds differ only in the error left in the state: a storage error outlives the change
  // because saving may still fail, while a missing configuration belongs to the old mode.
  for (const bool storage_error : {false, true}) {
    SCOPED_TRACE(storage_error ? "a storage error stays" : "another error goes");
    testkit::LogCapture logs;
    State s;
    // Each value from here on is set to something the change must alter, so a reset that is
    // forgotten fails the checks below.
    s.persisted.mode = api::Mode::Korvale;
    s.persisted.standalone.on_air = true;  // left over: a cloud device is not busy by it
    s.persisted.channel_pending = "news";
    s.pushed_titles[{"1/main", "2026-01-01T00:00:00Z"}] = "Song";
    s.push_failures["1/main"] = std::chrono::steady_clock::now();
    s.take_ack_nudged = true;
    // Starts false so that the true expected afterwards can come only from the mode change.
    s.config_due = false;
    s.login_generation = 4;
    s.persisted.role_state.local_action_seq = 9;
    const CoreError storage(Code::Storage, "saving the state failed: disk full");
    s.last_error = storage_error ? storage : CoreError(Code::NoConfig);
    auto t = test_core(std::move(s));
    // Puts a running sender into the engine's list by hand, since no going on air has taken place
    // that would have started one.
    t.core->sinks().with_senders([&](std::vector<SinkPtr>& sinks) {
      sinks.push_back(*t.sinks->spawn(testkit::sink_spec("1/main"), t.signals));
    });

    ASSERT_TRUE(flows::set_mode(*t.core, api::Mode::Standalone));
    t.core->with_state([&](const State& after) {
      EXPECT_EQ(after.persisted.mode, api::Mode::Standalone);
      EXPECT_FALSE(after.persisted.standalone.on_air) << "standalone always starts off air";
      // Both counters go up by exactly one, from 4 to 5 here and from 9 to 10 for the action
      // number.
      EXPECT_EQ(after.login_generation, 5u);
      EXPECT_EQ(after.persisted.role_state.local_action_seq, 10u);
      EXPECT_FALSE(after.persisted.channel_pending);
      EXPECT_TRUE(after.pushed_titles.empty());
      EXPECT_TRUE(after.push_failures.empty());
      EXPECT_FALSE(after.take_ack_nudged);
      EXPECT_TRUE(after.config_due);
      EXPECT_EQ(after.last_error, storage_error ? std::optional(storage) : std::nullopt);
    });
    EXPECT_TRUE(t.core->sinks().with_senders(
        [](const std::vector<SinkPtr>& sinks) { return sinks.empty(); }));
    // The engine's list is empty by now, so the fake is asked: the sender must have been told to
    // stop and not merely dropped from the list.
    EXPECT_TRUE(t.sinks->sender("1/main")->stop_signalled());
    EXPECT_TRUE(logs.contains(log::Level::info, "mode changed"));
  }
}

}  // namespace
}  // namespace korvale::engine
