// The engine-backed window commands through the dispatcher, over the scripted engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/command_error.hpp"
#include "app/commands/table.hpp"
#include "core/json/json.hpp"
#include "testing/app/harness.hpp"
#include "testing/eventually.hpp"

namespace korvale::app::commands {
namespace {

using testkit::Cell;
using testkit::CommandsHarness;
using Code = api::CoreError::Code;
using Lines = std::vector<std::string>;

const std::string kStarting =
    shell_error_json("core_unavailable", "the audio core is still starting");

std::string unavailable(std::string_view name) {
  return shell_error_json("other", fmt::format("command {} is not available", name));
}

bool is_link(std::string_view name) { return name.starts_with("cloud_"); }

// Arguments that every row reads.
std::string valid_args(const CommandSpec& command) {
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
        out += "-3.5";
        break;
      case ArgKind::mode:
        out += "\"standalone\"";
        break;
      case ArgKind::profile:
      case ArgKind::labels:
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
    EXPECT_TRUE(answer || answer.error() != unavailable(c.name)) << c.name;
  }
  EXPECT_EQ(bodies, 31u);
  for (std::string_view link : {"cloud_status", "cloud_link_start"}) {
    EXPECT_EQ(h.call(link), std::unexpected(unavailable(link))) << "left to the link's bodies";
  }
}

// Engine access comes first and says nothing: no line, no engine call, the cell's text as it is.
TEST(CommandBodies, WithoutAnEngineEveryEngineCommandAnswersTheCellSilently) {
  for (const Cell cell : {Cell::starting, Cell::failed}) {
    CommandsHarness h;
    h.cell = cell;
    const std::string expected =
        cell == Cell::starting ? kStarting : std::string(CommandsHarness::kStartError);
    for (const auto& c : command_table()) {
      if (c.access == Access::none) continue;
      SCOPED_TRACE(c.name);
      h.clear_lines();
      EXPECT_EQ(h.call(c.name, valid_args(c)), std::unexpected(expected));
      if (c.name == "set_nowplaying_file") {
        EXPECT_EQ(h.lines(), Lines{"INFO now-playing file x"}) << "its line comes first";
      } else {
        EXPECT_EQ(h.lines(), Lines{});
      }
    }
    EXPECT_TRUE(h.engine->calls().empty());
    EXPECT_TRUE(h.services->calls().empty()) << "install_update never reached the updater";
  }
}

struct Case {
  std::string_view command;
  std::string_view args;
  std::optional<api::CoreError> refusal;  // what the engine answers, none for success
  std::string op;                         // the engine call it makes
  std::vector<std::string> op_args;
  Lines lines;
  std::string answer;  // on success
};

TEST(CommandBodies, OneLineOneCallAndTheAnswer) {
  const api::CoreError gain_range(Code::InvalidInput, "gain must be between -30 and 20 dB");
  const api::CoreError target_range(Code::InvalidInput,
                                    "loudness target must be between -24 and -9 LUFS");
  const api::CoreError no_profiles(Code::NoProfiles);
  const api::CoreError credentials(Code::InvalidCredentials);
  const api::CoreError standalone(Code::InvalidInput,
                                  "channels belong to an Korvale radio, not to your own servers");
  const api::CoreError on_air(Code::OnAir);
  const api::CoreError unknown(Code::InvalidInput, "unknown profile");
  const api::CoreError unreachable(Code::BackendUnreachable, "connection refused");
  const api::CoreError line_break(Code::InvalidInput, "the password cannot contain line breaks");
  const Case cases[] = {
      {"go_on_air",
       "{}",
       {},
       "go_on_air",
       {},
       {"INFO go on air requested from the window"},
       "null"},
      {"go_on_air",
       "{}",
       no_profiles,
       "go_on_air",
       {},
       {"INFO go on air requested from the window",
        "WARN go on air failed: " + api::to_string(no_profiles)},
       ""},
      {"local_stop",
       "{}",
       {},
       "local_stop",
       {},
       {"WARN local stop requested from the window"},
       "null"},
      {"set_gain_db",
       R"({"gainDb":20})",
       {},
       "set_gain_db",
       {"20"},
       {"INFO set gain +20.0 dB"},
       "null"},
      {"set_gain_db",
       R"({"gainDb":0})",
       {},
       "set_gain_db",
       {"0"},
       {"INFO set gain +0.0 dB"},
       "null"},
      {"set_gain_db",
       R"({"gainDb":-12})",
       {},
       "set_gain_db",
       {"-12"},
       {"INFO set gain -12.0 dB"},
       "null"},
      {"set_gain_db",
       R"({"gainDb":20.5})",
       gain_range,
       "set_gain_db",
       {"20.5"},
       {"INFO set gain +20.5 dB"},
       ""},
      {"set_gain_db",
       R"({"gainDb":3})",
       unreachable,
       "set_gain_db",
       {"3"},
       {"INFO set gain +3.0 dB"},
       ""},
      {"set_loudness",
       R"({"enabled":true,"targetLufs":-16})",
       {},
       "set_loudness",
       {"true", "-16"},
       {"INFO set loudness enabled=true target=-16.0 LUFS"},
       "null"},
      {"set_loudness",
       R"({"enabled":false,"targetLufs":-8.5})",
       target_range,
       "set_loudness",
       {"false", "-8.5"},
       {"INFO set loudness enabled=false target=-8.5 LUFS"},
       ""},
      {"set_input_device",
       R"({"device":"  USB Mic \t"})",
       {},
       "set_input_device",
       {"USB Mic"},
       {"INFO set input device USB Mic"},
       "null"},
      {"set_input_device",
       R"({"device":" \n "})",
       {},
       "set_input_device",
       {"<none>"},
       {"INFO set input device <system default>"},
       "null"},
      {"set_input_device",
       R"({"device":null})",
       {},
       "set_input_device",
       {"<none>"},
       {"INFO set input device <system default>"},
       "null"},
      {"set_input_device",
       "{}",
       unreachable,
       "set_input_device",
       {"<none>"},
       {"INFO set input device <system default>"},
       ""},
      {"list_input_devices", "{}", {}, "list_input_devices", {}, {}, "[]"},
      {"list_input_devices", R"({"refresh":null})", {}, "list_input_devices", {}, {}, "[]"},
      {"list_input_devices", R"({"refresh":true})", {}, "refresh_input_devices", {}, {}, "[]"},
      {"set_manual_title",
       R"({"title":"  Song  two "})",
       {},
       "set_manual_title",
       {"Song  two"},
       {},
       "null"},
      {"set_manual_title", R"({"title":"   "})", {}, "set_manual_title", {"<none>"}, {}, "null"},
      {"set_manual_title", "{}", {}, "set_manual_title", {"<none>"}, {}, "null"},
      {"set_nowplaying_file",
       R"({"path":" /tmp/now playing.txt "})",
       {},
       "set_nowplaying_file",
       {"/tmp/now playing.txt"},
       {"INFO now-playing file /tmp/now playing.txt"},
       "null"},
      {"set_nowplaying_file",
       R"({"path":null})",
       {},
       "set_nowplaying_file",
       {"<none>"},
       {"INFO now-playing file cleared"},
       "null"},
      {"set_channel",
       R"({"slug":" jazz "})",
       {},
       "set_channel",
       {" jazz "},
       {"INFO set channel  jazz "},
       "null"},
      {"set_channel",
       R"({"slug":"jazz"})",
       standalone,
       "set_channel",
       {"jazz"},
       {"INFO set channel jazz", "WARN set channel jazz failed: " + api::to_string(standalone)},
       ""},
      {"logout", "{}", {}, "logout", {}, {"INFO logout requested"}, "null"},
      {"logout", "{}", on_air, "logout", {}, {"INFO logout requested"}, ""},
      {"login",
       R"({"username":"  ana  ","password":" pw ","radio":"  "})",
       credentials,
       "login",
       {"ana", "<none>", "<password>"},
       {"WARN login failed user=ana: " + api::to_string(credentials)},
       ""},
      {"set_mode",
       R"({"mode":"standalone"})",
       {},
       "set_mode",
       {"Standalone"},
       {"INFO mode: Standalone"},
       "null"},
      {"set_mode",
       R"({"mode":"korvale"})",
       on_air,
       "set_mode",
       {"Korvale"},
       {"INFO mode: Korvale"},
       ""},
      {"list_profiles", "{}", {}, "list_profiles", {}, {}, "[]"},
      {"delete_profile", R"({"id":"nope"})", unknown, "delete_profile", {"nope"}, {}, ""},
      {"delete_profile", R"({"id":"p1"})", {}, "delete_profile", {"p1"}, {}, "null"},
      {"save_profile",
       R"({"profile":{"name":"ice"},"password":"a\nb"})",
       line_break,
       "save_profile",
       {"", "ice", "<password>"},
       {"WARN saving a server profile failed: " + api::to_string(line_break)},
       ""},
      {"test_connection",
       R"({"profile":{"name":"ice"}})",
       api::CoreError(Code::InvalidInput, "invalid profile id"),
       "test_connection",
       {"", "ice", "<no password>"},
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.command, c.args));
    CommandsHarness h;
    h.cell = Cell::up;
    if (c.refusal) h.engine->refuse(c.op, *c.refusal);
    const auto answer = h.call(c.command, c.args);
    if (c.refusal) {
      EXPECT_EQ(answer, std::unexpected(core_error_json(*c.refusal)));
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    const auto calls = h.engine->calls();
    ASSERT_EQ(calls.size(), 1u) << "exactly one engine call";
    EXPECT_EQ(calls[0].op, c.op);
    EXPECT_EQ(calls[0].args, c.op_args);
    EXPECT_EQ(h.lines(), c.lines);
  }
}

TEST(CommandBodies, LoginAnswersTheOutcomeAndLogsItAfterTheEngine) {
  CommandsHarness h;
  h.cell = Cell::up;
  h.engine->login_value.outcome =
      api::LoginOutcome::LoggedIn{{.codename = "ona", .name = "Ona FM"}, "dev-1"};
  EXPECT_EQ(h.call("login", R"({"username":" ana ","password":" pw ","radio":" ona "})"),
            R"({"kind":"loggedIn","radio":{"codename":"ona","name":"Ona FM"},"deviceId":"dev-1"})");
  EXPECT_EQ(h.lines(), Lines{"INFO login ok user=ana radio=ona"});
  EXPECT_EQ(h.engine->calls().at(0).args, (std::vector<std::string>{"ana", "ona", "<password>"}));
  EXPECT_EQ(h.engine->passwords(), (std::vector<std::optional<std::string>>{" pw "}))
      << "the password goes on untrimmed";

  h.clear_lines();
  h.engine->login_value.outcome = api::LoginOutcome::ChooseRadio{
      {{.codename = "a", .name = "A"}, {.codename = "b", .name = "B"}}};
  const auto choose = h.call("login", R"({"username":"ana","password":"pw"})");
  ASSERT_TRUE(choose);
  EXPECT_TRUE(choose->starts_with(R"({"kind":"chooseRadio","radios":[)")) << *choose;
  EXPECT_EQ(h.lines(), Lines{"INFO login user=ana: choose among 2 radios"});
}

TEST(CommandBodies, ALostEngineTaskAnswersCoreTaskFailed) {
  for (std::string_view command : {"go_on_air", "set_gain_db", "set_input_device", "login",
                                   "logout", "set_channel", "test_connection"}) {
    SCOPED_TRACE(command);
    CommandsHarness h;
    h.cell = Cell::up;
    const auto* spec = find_command(command);
    h.engine->lose(std::string(command));
    const auto answer = h.call(command, valid_args(*spec));
    ASSERT_FALSE(answer);
    const auto error = json::from_text<api::CoreError>(answer.error());
    ASSERT_TRUE(error) << answer.error();
    EXPECT_EQ(error->code(), Code::Other);
    EXPECT_TRUE(error->detail()->starts_with("core task failed: ")) << answer.error();
  }
}

TEST(CommandBodies, ABlockingJobThatEndsAbnormallyAnswersOtherWithoutALine) {
  const struct {
    std::string_view command;
    std::string_view args;
    std::string op;
  } cases[] = {{"list_input_devices", "{}", "list_input_devices"},
               {"save_profile", R"({"profile":{}})", "save_profile"},
               {"delete_profile", R"({"id":"p1"})", "delete_profile"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    CommandsHarness h;
    h.cell = Cell::up;
    h.engine->panic(c.op);
    EXPECT_EQ(h.call(c.command, c.args),
              std::unexpected(shell_error_json("other", "task panicked: " + c.op + " panicked")));
    EXPECT_EQ(h.lines(), Lines{});
  }
}

// A task waiting for the engine holds no thread of the shell's pool (it has two).
TEST(CommandBodies, HeldEngineAnswersHoldNoPoolThread) {
  CommandsHarness h;
  h.cell = Cell::up;
  h.engine->hold("set_gain_db");
  std::vector<std::size_t> held;
  for (int i = 0; i < 4; ++i) held.push_back(h.send("set_gain_db", R"({"gainDb":1})"));
  ASSERT_TRUE(testkit::eventually([&] { return h.engine->calls().size() == 4; }));
  EXPECT_EQ(h.call("logout"), "null");
  EXPECT_EQ(h.call("list_input_devices"), "[]");
  for (auto i : held) EXPECT_FALSE(h.answer(i)) << "still held";
  h.engine->release();
  for (auto i : held) EXPECT_EQ(h.wait(i), "null");
}

TEST(CommandBodies, SaveProfileAnswersTheSavedProfileAndPassesThePasswordAsSent) {
  CommandsHarness h;
  h.cell = Cell::up;
  const auto saved = h.call("save_profile", R"({"profile":{"name":"ice","id":""}})");
  ASSERT_TRUE(saved) << saved.error();
  const auto profile = json::from_text<api::ServerProfile>(*saved);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->id, "new-profile-id");
  EXPECT_TRUE(h.call("save_profile", R"({"profile":{"id":"p1"},"password":null})"));
  EXPECT_TRUE(h.call("save_profile", R"({"profile":{"id":"p1"},"password":""})"));
  EXPECT_TRUE(h.call("save_profile", R"({"profile":{"id":"p1"},"password":" s p "})"));
  EXPECT_EQ(h.engine->passwords(),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "", " s p "}));
}

// A known password reaches the engine and nothing else: no line, no answer, no reader's reason.
TEST(CommandBodies, APasswordIsInNoLineAndNoAnswer) {
  constexpr std::string_view kSecret = "Sup3r-s3cret-pw";
  CommandsHarness h;
  h.cell = Cell::up;
  std::vector<Answer> answers;
  const auto send_all = [&] {
    answers.push_back(h.call(
        "login", fmt::format(R"({{"username":"ana","password":"{}","radio":"r"}})", kSecret)));
    answers.push_back(
        h.call("save_profile", fmt::format(R"({{"profile":{{}},"password":"{}"}})", kSecret)));
    answers.push_back(
        h.call("test_connection", fmt::format(R"({{"profile":{{}},"password":"{}"}})", kSecret)));
  };
  send_all();
  h.engine->refuse("login", api::CoreError(Code::InvalidCredentials));
  h.engine->refuse("save_profile", api::CoreError(Code::Storage, "keyring locked"));
  h.engine->refuse("test_connection", api::CoreError(Code::InvalidInput, "bad host"));
  send_all();
  // A profile that cannot be read names the field, not its neighbour's secret.
  answers.push_back(h.call(
      "save_profile", fmt::format(R"({{"profile":{{"port":"x"}},"password":"{}"}})", kSecret)));
  answers.push_back(h.call("login", fmt::format(R"({{"username":5,"password":"{}"}})", kSecret)));
  EXPECT_EQ(h.engine->passwords().size(), 6u);
  for (const auto& a : answers) {
    EXPECT_EQ((a ? *a : a.error()).find(kSecret), std::string::npos) << (a ? *a : a.error());
  }
  EXPECT_EQ(h.log().all_text().find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace korvale::app::commands
