// The engine-backed window commands through the dispatcher, over a real engine on fakes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/base/command_error.hpp"
#include "app/commands/table.hpp"
#include "core/json/json.hpp"
#include "core/secrets/secret_store.hpp"
#include "testing/app/harness.hpp"
#include "testing/eventually.hpp"

namespace korvale::app::commands {
namespace {

using testkit::Cell;
using testkit::CommandsHarness;
using Code = api::CoreError::Code;
using Lines = std::vector<std::string>;

// Compared as whole text, so a change of code or wording in the starting answer fails the tests.
const std::string kStarting =
    shell_error_json("core_unavailable", "the audio core is still starting");

// What a name without a body answers. Comparing with it tells an unregistered command from one
// that ran and failed.
std::string unavailable(std::string_view name) {
  return shell_error_json("other", fmt::format("command {} is not available", name));
}

// The prefix alone marks the commands that register_bodies leaves out, so a new command named this
// way drops out of the count of bodies below.
bool is_link(std::string_view name) { return name.starts_with("cloud_"); }

// Arguments that every row reads.
std::string valid_args(const CommandSpec& command) {
  // Builds the object in table order. The text is longer than the opening brace from the second
  // argument on, which is when a comma is due: a text and a number give {"a":"x","b":-3.5}. These
  // values only have to be readable; the engine may still refuse them.
  std::string out = "{";
  for (const auto& a : command.args) {
    if (out.size() > 1) out += ",";
    out += fmt::format("\"{}\":", a.key);
    switch (a.kind) {
      case ArgKind::text:
      case ArgKind::optional_text:
        out += "\"x\"";
        break;
      case ArgKind::boolean:
      case ArgKind::optional_boolean:
        out += "true";
        break;
      case ArgKind::number:
        // Within the gain's range of -30 to 20 but outside the loudness target's -24 to -9, so one
        // command accepts it and the other refuses it after reading it.
        out += "-3.5";
        break;
      case ArgKind::mode:
        out += "\"standalone\"";
        break;
      case ArgKind::profile:
      case ArgKind::labels:
        // An object with no fields, which relies on both readers to do without them.
        out += "{}";
        break;
    }
  }
  return out + "}";
}

TEST(CommandBodies, EveryNameButTheLinksHasABody) {
  CommandsHarness h;
  h.cell = Cell::up;
  std::size_t bodies = 0;
  for (const auto& c : command_table()) {
    if (is_link(c.name)) continue;
    ++bodies;
    const auto answer = h.call(c.name, valid_args(c));
    // Any answer or error will do except the one for a command without a body, since many of these
    // calls are refused by an engine that has not been set up.
    EXPECT_TRUE(answer || answer.error() != unavailable(c.name)) << c.name;
  }
  // Without the count the loop would also pass on an empty table. It changes whenever a command
  // outside the link is added or removed.
  EXPECT_EQ(bodies, 31u);
  for (std::string_view link : {"cloud_status", "cloud_link_start"}) {
    EXPECT_EQ(h.call(link), std::unexpected(unavailable(link))) << "left to the link's bodies";
  }
}

// Engine access comes first and says nothing: no line, no engine call, the cell's text as it is.
TEST(CommandBodies, WithoutAnEngineEveryEngineCommandAnswersTheCellSilently) {
  // Each state gets a harness of its own, so what one leaves behind cannot show in the other.
  for (const Cell cell : {Cell::starting, Cell::failed}) {
    CommandsHarness h;
    h.cell = cell;
    const std::string expected =
        cell == Cell::starting ? kStarting : std::string(CommandsHarness::kStartError);
    (void)h.fakes.audio->take_commands();
    // Read straight from the engine, past the cell that withholds it from the commands. It is
    // taken once and compared after the loop, so a change made by one command shows even though
    // the others change nothing.
    const auto before = h.real().snapshot();
    for (const auto& c : command_table()) {
      // These commands run without an engine, so the cell's answer is not theirs to give.
      if (c.access == Access::none) continue;
      SCOPED_TRACE(c.name);
      h.clear_lines();
      EXPECT_EQ(h.call(c.name, valid_args(c)), std::unexpected(expected));
      // The one engine command that logs before it asks for the engine; valid_args gives its path
      // as "x".
      if (c.name == "set_nowplaying_file") {
        EXPECT_EQ(h.lines(), Lines{"INFO now-playing file x"}) << "its line comes first";
      } else {
        EXPECT_EQ(h.lines(), Lines{});
      }
    }
    EXPECT_EQ(h.real().snapshot(), before) << "the engine was left as it was";
    EXPECT_TRUE(h.fakes.audio->take_commands().empty());
    EXPECT_EQ(h.fakes.keyring->calls(testkit::FakeKeyring::Op::Set), 0u);
    // Covers the whole loop, because the recorded calls are not cleared between commands.
    EXPECT_TRUE(h.services->calls().empty()) << "install_update never reached the updater";
  }
}

// Brings the engine where a case starts.
using Setup = std::function<void(CommandsHarness&)>;
// What the engine shows of the call once it answered.
using Check = std::function<void(CommandsHarness&)>;

// Complete enough to be saved and used to go on air; the mount has the leading slash that the
// Icecast check asks for.
constexpr std::string_view kProfile =
    R"({"name":"ice","host":"127.0.0.1","port":9,"mount":"/live"})";

// The setups go through the commands themselves. An ASSERT leaves only the function it stands in,
// so a failed setup does not stop its caller, and the test has to look for the failure itself.
void standalone(CommandsHarness& h) {
  ASSERT_EQ(h.call("set_mode", R"({"mode":"standalone"})"), "null");
}
void standalone_with_profile(CommandsHarness& h) {
  standalone(h);
  // fmt reads doubled braces as single ones, so this sends {"profile":{...}} with kProfile inside.
  ASSERT_TRUE(h.call("save_profile", fmt::format(R"({{"profile":{}}})", kProfile)));
}
void on_air(CommandsHarness& h) {
  // A saved profile has to come first: without one the engine refuses to go on air for want of a
  // server.
  standalone_with_profile(h);
  ASSERT_EQ(h.call("go_on_air"), "null");
  ASSERT_TRUE(h.real().busy());
}
// The page's word for cloud mode is "korvale".
void cloud(CommandsHarness& h) { ASSERT_EQ(h.call("set_mode", R"({"mode":"korvale"})"), "null"); }
// In cloud mode, logged in to the service's one radio.
void logged_in(CommandsHarness& h) {
  cloud(h);
  const auto in =
      h.call("login", fmt::format(R"({{"username":"{}","password":"{}"}})",
                                  testkit::RadioModel::kUser, testkit::RadioModel::kPassword));
  // The kind is checked because being asked to choose a radio is also a successful answer, but
  // leaves nobody logged in.
  ASSERT_TRUE(in && in->starts_with(R"({"kind":"loggedIn")")) << (in ? *in : in.error());
}

// The input the engine last asked the audio engine for.
std::optional<std::optional<std::string>> asked_input(CommandsHarness& h) {
  // The outer optional is empty when no input was asked for; the inner one is empty when the
  // system default was. Taking the commands empties the queue, so a second call sees only what
  // came later.
  std::optional<std::optional<std::string>> last;
  for (auto& command : h.fakes.audio->take_commands()) {
    if (const auto* set = std::get_if<audio::SetInput>(&command)) last = set->device;
  }
  return last;
}

// The value is captured by copy, since the check runs long after this function has returned. The
// comparison is exact, so cases should use values a float holds exactly.
Check gain(float db) {
  return [db](CommandsHarness& h) { EXPECT_EQ(h.real().snapshot().gain_db, db); };
}
Check input(std::optional<std::string> device) {
  return [device](CommandsHarness& h) {
    // The wrapping is explicit so that input(std::nullopt) demands a request for the system
    // default, and does not pass when no request was made.
    EXPECT_EQ(asked_input(h), std::optional<std::optional<std::string>>(device));
  };
}
// In a refused case this shows that the state from the setup was kept, such as still being on air
// after a refused logout.
Check busy(bool on) {
  return [on](CommandsHarness& h) { EXPECT_EQ(h.real().busy(), on); };
}
Check mode(api::Mode m) {
  return [m](CommandsHarness& h) { EXPECT_EQ(h.real().snapshot().mode, m); };
}
Check loudness(bool enabled, float target) {
  return [enabled, target](CommandsHarness& h) {
    const auto l = h.real().snapshot().loudness;
    EXPECT_EQ(l.enabled, enabled);
    EXPECT_EQ(l.target_lufs, target);
  };
}
Check manual_title(std::optional<std::string> title) {
  return [title](CommandsHarness& h) { EXPECT_EQ(h.real().snapshot().title.manual, title); };
}
Check nowplaying(std::optional<std::string> path) {
  return [path](CommandsHarness& h) { EXPECT_EQ(h.real().snapshot().title.nowplaying_file, path); };
}
Check profiles(std::size_t count) {
  return [count](CommandsHarness& h) { EXPECT_EQ(h.real().list_profiles().size(), count); };
}
// With 0, the listing must be answered without reading the formats again; with 1, a refresh must
// read them exactly once more.
Check formats_listed(std::size_t more) {
  return [more](CommandsHarness& h) {
    // Counted from the listing the setup made.
    EXPECT_EQ(h.fakes.inputs->calls_with_formats(), 1 + more);
  };
}
// For rows that are judged by their answer and lines alone.
Check nothing() {
  return [](CommandsHarness&) {};
}

// One row of the table below. The setup prepares a new engine, the command is called once, and
// then the answer, the effect on the engine and the log lines are compared.
struct Case {
  std::string_view command;
  std::string_view args;
  Setup setup;
  std::optional<api::CoreError> refusal;  // what the engine answers, none for success
  Check engine;                           // what the engine shows of the call
  // The complete list in order: an unexpected extra line fails the row as much as an absent one.
  Lines lines;
  // Not looked at when a refusal is set, which is why those rows leave it empty.
  std::string answer;  // on success
};

// The first listing is made here, so the rows that use this setup begin with the formats read
// once.
void listed(CommandsHarness& h) {
  standalone(h);
  ASSERT_EQ(h.call("list_input_devices"), "[]");
  ASSERT_EQ(h.fakes.inputs->calls_with_formats(), 1u);
}

TEST(CommandBodies, OneLineOneCallAndTheAnswer) {
  // The code and the text must both match the engine's, because the refusal is compared as whole
  // JSON.
  const api::CoreError gain_range(Code::InvalidInput, "gain must be between -30 and 20 dB");
  const api::CoreError target_range(Code::InvalidInput,
                                    "loudness target must be between -24 and -9 LUFS");
  const api::CoreError no_profiles(Code::NoProfiles, "no server is set up to stream to");
  const api::CoreError credentials(Code::InvalidCredentials, "wrong user name or password");
  const api::CoreError standalone_channel(
      Code::InvalidInput, "channels belong to a Korvale radio, not to your own servers");
  const api::CoreError on_air_error(Code::OnAir);
  const api::CoreError unknown(Code::InvalidInput, "unknown profile");
  const api::CoreError not_logged_in(Code::NotLoggedIn);
  const api::CoreError line_break(Code::InvalidInput, "the password cannot contain line breaks");
  // The limits are tested from both sides: a gain of 20 is taken, while 20.5 is refused and leaves
  // 0. A loudness target of -8.5 is above the limit of -9, so the -16 from before stays. Blanks
  // show who trims: the device name is logged trimmed because the body does it, while the channel
  // " main " is logged with its blanks because that is left to the engine.
  const Case cases[] = {
      {"go_on_air",
       "{}",
       standalone_with_profile,
       {},
       busy(true),
       {"INFO go on air requested from the window"},
       "null"},
      {"go_on_air",
       "{}",
       standalone,
       no_profiles,
       busy(false),
       {"INFO go on air requested from the window",
        "WARN go on air failed: " + api::to_string(no_profiles)},
       ""},
      {"local_stop",
       "{}",
       on_air,
       {},
       busy(false),
       {"WARN local stop requested from the window"},
       "null"},
      {"set_gain_db",
       R"({"gainDb":20})",
       standalone,
       {},
       gain(20),
       {"INFO set gain +20.0 dB"},
       "null"},
      {"set_gain_db",
       R"({"gainDb":0})",
       standalone,
       {},
       gain(0),
       {"INFO set gain +0.0 dB"},
       "null"},
      {"set_gain_db",
       R"({"gainDb":-12})",
       standalone,
       {},
       gain(-12),
       {"INFO set gain -12.0 dB"},
       "null"},
      {"set_gain_db",
       R"({"gainDb":20.5})",
       standalone,
       gain_range,
       gain(0),
       {"INFO set gain +20.5 dB"},
       ""},
      {"set_gain_db",
       R"({"gainDb":3})",
       cloud,
       not_logged_in,
       gain(0),
       {"INFO set gain +3.0 dB"},
       ""},
      {"set_loudness",
       R"({"enabled":true,"targetLufs":-16})",
       standalone,
       {},
       loudness(true, -16),
       {"INFO set loudness enabled=true target=-16.0 LUFS"},
       "null"},
      {"set_loudness",
       R"({"enabled":false,"targetLufs":-8.5})",
       standalone,
       target_range,
       loudness(false, -16),
       {"INFO set loudness enabled=false target=-8.5 LUFS"},
       ""},
      {"set_input_device",
       R"({"device":"  USB Mic \t"})",
       standalone,
       {},
       input("USB Mic"),
       {"INFO set input device USB Mic"},
       "null"},
      {"set_input_device",
       R"({"device":" \n "})",
       standalone,
       {},
       input(std::nullopt),
       {"INFO set input device <system default>"},
       "null"},
      {"set_input_device",
       R"({"device":null})",
       standalone,
       {},
       input(std::nullopt),
       {"INFO set input device <system default>"},
       "null"},
      {"set_input_device",
       "{}",
       cloud,
       not_logged_in,
       nothing(),
       {"INFO set input device <system default>"},
       ""},
      {"list_input_devices", "{}", listed, {}, formats_listed(0), {}, "[]"},
      {"list_input_devices", R"({"refresh":null})", listed, {}, formats_listed(0), {}, "[]"},
      {"list_input_devices", R"({"refresh":true})", listed, {}, formats_listed(1), {}, "[]"},
      {"set_manual_title",
       R"({"title":"  Song  two "})",
       standalone,
       {},
       manual_title("Song  two"),
       {},
       "null"},
      {"set_manual_title",
       R"({"title":"   "})",
       standalone,
       {},
       manual_title(std::nullopt),
       {},
       "null"},
      {"set_manual_title", "{}", standalone, {}, manual_title(std::nullopt), {}, "null"},
      {"set_nowplaying_file",
       R"({"path":" /tmp/now playing.txt "})",
       standalone,
       {},
       nowplaying("/tmp/now playing.txt"),
       {"INFO now-playing file /tmp/now playing.txt"},
       "null"},
      {"set_nowplaying_file",
       R"({"path":null})",
       standalone,
       {},
       nowplaying(std::nullopt),
       {"INFO now-playing file cleared"},
       "null"},
      {"set_channel",
       R"({"slug":" main "})",
       logged_in,
       {},
       nothing(),
       {"INFO set channel  main "},
       "null"},
      {"set_channel",
       R"({"slug":"jazz"})",
       standalone,
       standalone_channel,
       nothing(),
       {"INFO set channel jazz",
        "WARN set channel jazz failed: " + api::to_string(standalone_channel)},
       ""},
      {"logout", "{}", logged_in, {}, nothing(), {"INFO logout requested"}, "null"},
      {"logout", "{}", on_air, on_air_error, busy(true), {"INFO logout requested"}, ""},
      {"login",
       R"({"username":"  ana  ","password":" pw ","radio":"  "})",
       cloud,
       credentials,
       nothing(),
       {"WARN login failed user=ana: " + api::to_string(credentials)},
       ""},
      {"set_mode",
       R"({"mode":"standalone"})",
       cloud,
       {},
       mode(api::Mode::Standalone),
       {"INFO mode: Standalone"},
       "null"},
      {"set_mode",
       R"({"mode":"korvale"})",
       on_air,
       on_air_error,
       mode(api::Mode::Standalone),
       {"INFO mode: Korvale"},
       ""},
      {"list_profiles", "{}", standalone, {}, profiles(0), {}, "[]"},
      {"delete_profile", R"({"id":"nope"})", standalone, unknown, profiles(0), {}, ""},
      {"save_profile",
       R"({"profile":{"name":"ice","host":"127.0.0.1","port":9,"mount":"/live"},"password":"a\nb"})",
       standalone,
       line_break,
       profiles(0),
       {"WARN saving a server profile failed: " + api::to_string(line_break)},
       ""},
      {"test_connection",
       R"({"profile":{"name":"ice"}})",
       standalone,
       {},
       nothing(),
       {},
       R"({"ok":false,"errorCode":"mount_invalid","detail":"an Icecast mount starts with /",)"
       R"("server":null,"elapsedMs":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.command, c.args));
    // A new harness for each row, so the rows can be reordered, added or removed without affecting
    // one another.
    CommandsHarness h;
    h.cell = Cell::up;
    c.setup(h);
    // A failed ASSERT in the setup has only left the setup. Going on would report misleading
    // mismatches, so this ends the whole test, including the rows still to come.
    if (::testing::Test::HasFatalFailure()) return;
    (void)h.fakes.audio->take_commands();
    // The setup's own calls have logged lines and queued audio commands; both are dropped so that
    // the checks below see this call alone.
    h.clear_lines();
    const auto answer = h.call(c.command, c.args);
    if (c.refusal) {
      EXPECT_EQ(answer, std::unexpected(core_error_json(*c.refusal)))
          << (answer ? *answer : answer.error());
    } else {
      EXPECT_EQ(answer, c.answer) << (answer ? *answer : answer.error());
    }
    // Runs as soon as the answer is in, so the effect must be visible by then and not some time
    // later.
    c.engine(h);
    EXPECT_EQ(h.lines(), c.lines);
  }
}

// One profile saved, and the sender's account of its password in the credential store.
std::optional<std::string> stored_password(CommandsHarness& h, const std::string& id) {
  // The account name is the profile's key, a slash and the hash of the data folder. It has to be
  // built just as the engine builds it, or a stored password would look absent.
  return h.fakes.keyring->stored(fmt::format("{}/{}",
                                             secrets::SecretStore::profile_password_key(id),
                                             secrets::SecretStore::data_dir_hash(h.data_dir())));
}

TEST(CommandBodies, LoginAnswersTheOutcomeAndLogsItAfterTheEngine) {
  CommandsHarness h;
  h.cell = Cell::up;
  cloud(h);
  // The account has a plain name and a password with blanks at both ends, so the login below
  // succeeds only if the name is trimmed and the password is not.
  h.service->radio().add_account("ana", " pw ");
  h.service->radio().set_radios({{"ona", "Ona FM"}});
  h.service->radio().add_device("dev-1", "studio-pc");
  h.clear_lines();
  EXPECT_EQ(h.call("login", R"({"username":" ana ","password":" pw ","radio":" ona "})"),
            R"({"kind":"loggedIn","radio":{"codename":"ona","name":"Ona FM"},"deviceId":"dev-1"})");
  EXPECT_EQ(h.lines(), Lines{"INFO login ok user=ana radio=ona"});
  const auto sent = h.service->requests("login/");
  // Fatal, because the lines below index the first request.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("username":"ana")"), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[0].body.find(R"("radio":"ona")"), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[0].body.find(R"("password":" pw ")"), std::string::npos)
      << "the password goes on untrimmed";

  ASSERT_EQ(h.call("logout"), "null");
  h.clear_lines();
  // With two radios and none named in the call, the login ends in a choice. That is still a
  // success, logged at info level with the number of radios.
  h.service->radio().set_radios({{"a", "A"}, {"b", "B"}});
  const auto choose = h.call("login", R"({"username":"ana","password":" pw "})");
  ASSERT_TRUE(choose);
  EXPECT_TRUE(choose->starts_with(R"({"kind":"chooseRadio","radios":[)")) << *choose;
  EXPECT_EQ(h.lines(), Lines{"INFO login user=ana: choose among 2 radios"});
}

// Once the engine has stopped, its tasks end without an answer.
TEST(CommandBodies, ALostEngineTaskAnswersCoreTaskFailed) {
  // The commands that await an engine coroutine. Those that answer at once or run a blocking job
  // take another path and do not belong here.
  for (std::string_view command : {"go_on_air", "set_gain_db", "set_input_device", "login",
                                   "logout", "set_channel", "test_connection"}) {
    SCOPED_TRACE(command);
    CommandsHarness h;
    h.cell = Cell::up;
    const auto* spec = find_command(command);
    // Stops the engine behind the cell's back: the cell still hands it out, so each command gets
    // past engine access and loses its task inside the engine.
    h.real().shutdown();
    const auto answer = h.call(command, valid_args(*spec));
    ASSERT_FALSE(answer);
    const auto error = json::from_text<api::CoreError>(answer.error());
    ASSERT_TRUE(error) << answer.error();
    EXPECT_EQ(error->code(), Code::Other);
    // Only the start of the detail is fixed; the reason after it is left open.
    EXPECT_TRUE(error->detail()->starts_with("core task failed: ")) << answer.error();
  }
}

// The engine's input listing throws on the command's blocking job.
TEST(CommandBodies, ABlockingJobThatEndsAbnormallyAnswersOtherWithoutALine) {
  CommandsHarness h;
  h.cell = Cell::up;
  standalone(h);
  h.inputs->panic("list_input_devices");
  h.clear_lines();
  // Both ways of listing must turn the exception into the same answer.
  for (std::string_view args : {"{}", R"({"refresh":true})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(
        h.call("list_input_devices", args),
        std::unexpected(shell_error_json("other", "task panicked: list_input_devices panicked")));
  }
  EXPECT_EQ(h.lines(), Lines{});
}

// A task waiting for the engine holds no thread of the shell's pool (it has two).
TEST(CommandBodies, HeldEngineAnswersHoldNoPoolThread) {
  CommandsHarness h;
  h.cell = Cell::up;
  logged_in(h);
  h.service->hold("desired/");
  std::vector<std::size_t> held;
  // send returns a number for the call without waiting, so all four are under way together. Four
  // is more than the pool's two threads: if each held one, the calls below could not be answered.
  for (int i = 0; i < 4; ++i) held.push_back(h.send("set_gain_db", R"({"gainDb":1})"));
  // Waits until all four requests have reached the service; otherwise the calls below might run
  // before the engine is really being held up.
  ASSERT_TRUE(h.service->wait_held("desired/", 4));
  EXPECT_EQ(h.call("logout"), "null");
  // This one needs a blocking thread, where logout only needs the pool to run its coroutine.
  EXPECT_EQ(h.call("list_input_devices"), "[]");
  // Shows that the two answers above came while the four were waiting, and not after an early
  // release.
  for (auto i : held) EXPECT_FALSE(h.answer(i)) << "still held";
  h.service->release("desired/");
  for (auto i : held) EXPECT_EQ(h.wait(i), "null");
}

TEST(CommandBodies, SaveProfileAnswersTheSavedProfileAndPassesThePasswordAsSent) {
  CommandsHarness h;
  h.cell = Cell::up;
  standalone(h);
  const auto saved =
      h.call("save_profile",
             R"({"profile":{"name":"ice","host":"127.0.0.1","port":9,"mount":"/live","id":""}})");
  ASSERT_TRUE(saved) << saved.error();
  const auto profile = json::from_text<api::ServerProfile>(*saved);
  ASSERT_TRUE(profile);
  // The profile went out with an empty id, so this one was assigned during the save.
  EXPECT_EQ(profile->id.size(), 36u) << profile->id;
  EXPECT_EQ(stored_password(h, profile->id), std::nullopt);
  // The order matters, since each step starts from what the one before left. Null on a new profile
  // stores nothing, " s p " is stored with its blanks, the next null keeps it, and an empty string
  // removes it.
  const struct {
    std::string_view password;
    std::optional<std::string> stored;
  } steps[] = {
      {"null", std::nullopt}, {R"(" s p ")", " s p "}, {"null", " s p "}, {R"("")", std::nullopt}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.password);
    // Sends back the profile as it was answered, id included, so each step updates the same
    // profile instead of adding another.
    EXPECT_TRUE(h.call("save_profile",
                       fmt::format(R"({{"profile":{},"password":{}}})", *saved, s.password)));
    EXPECT_EQ(stored_password(h, profile->id), s.stored);
  }
}

// A known password reaches the engine and nothing else: no line, no answer, no reader's reason.
TEST(CommandBodies, APasswordIsInNoLineAndNoAnswer) {
  constexpr std::string_view kSecret = "Sup3r-s3cret-pw";
  CommandsHarness h;
  h.cell = Cell::up;
  cloud(h);
  std::vector<Answer> answers;
  // Sent twice: first with a password the account accepts, then with one it does not and a locked
  // credential store, so both the good and the failing paths are searched for the password.
  const auto send_all = [&] {
    answers.push_back(h.call(
        "login", fmt::format(R"({{"username":"ana","password":"{}","radio":"r"}})", kSecret)));
    answers.push_back(
        h.call("save_profile", fmt::format(R"({{"profile":{{}},"password":"{}"}})", kSecret)));
    answers.push_back(
        h.call("test_connection", fmt::format(R"({{"profile":{{}},"password":"{}"}})", kSecret)));
  };
  h.service->radio().add_account("ana", std::string(kSecret));
  send_all();
  // Changes the account's password, so the same login is now refused.
  h.service->radio().add_account("ana", "another");
  h.fakes.keyring->set_locked(true);
  send_all();
  // A profile that cannot be read names the field, not its neighbour's secret.
  answers.push_back(h.call(
      "save_profile", fmt::format(R"({{"profile":{{"port":"x"}},"password":"{}"}})", kSecret)));
  // The number fails the reader before the engine is asked, so this call adds no login request and
  // the count below stays at two.
  answers.push_back(h.call("login", fmt::format(R"({{"username":5,"password":"{}"}})", kSecret)));
  const auto logins = h.service->requests("login/");
  EXPECT_EQ(logins.size(), 2u);
  // The password must really have been sent; without this, finding it nowhere else would prove
  // nothing.
  for (const auto& l : logins) EXPECT_NE(l.body.find(kSecret), std::string::npos);
  for (const auto& a : answers) {
    // Errors are searched as well as answers, since a reader's or the engine's message could quote
    // what it was given.
    EXPECT_EQ((a ? *a : a.error()).find(kSecret), std::string::npos) << (a ? *a : a.error());
  }
  // The lines are not cleared in this test, so this searches the log of all the calls above.
  EXPECT_EQ(h.log().all_text().find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace korvale::app::commands
