// The program's own commands through the dispatcher, over the scripted shell services.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/base/command_error.hpp"
#include "app/commands/app_info.hpp"
#include "core/json/json.hpp"
#include "testing/app/harness.hpp"

namespace korvale::app::commands {
namespace {

using testkit::Cell;
using testkit::CommandsHarness;
using Lines = std::vector<std::string>;

// Every value set here reappears literally in the answer that the app info test expects, so a
// change here must be made there as well.
engine::CoreOptions options() {
  engine::CoreOptions o;
  o.backend_url = "https://api.korvale.test";
  o.data_dir = "/home/ana/.config/com.korvale.broadcaster";
  o.app_version = "0.4.0";
  o.os = "linux 6.1.0-18-amd64";
  o.device_name = "studio";
  return o;
}

// Lists the top-level keys in the order the parsed object iterates them, which is what lets a test
// check key order. Text that does not parse gives an empty list, so the caller's comparison fails
// instead of reading a missing value.
std::vector<std::string> keys_of(std::string_view json_text) {
  const auto v = json::parse(json_text);
  std::vector<std::string> keys;
  if (!v) return keys;
  for (const auto& [k, _] : v->object) keys.push_back(k);
  return keys;
}

// Runs the command in each of the three engine states. The answer keeps the same ten keys in all
// of them; only the value of coreError differs, being null while starting and when up, and the
// start error's text after a failure.
TEST(ShellCommands, AppInfoInKeyOrderWithTheStartErrorOnlyAfterAFailedStart) {
  for (const Cell cell : {Cell::starting, Cell::up, Cell::failed}) {
    CommandsHarness h(options());
    h.cell = cell;
    // The harness's cell and the shell's own engine result are separate, so the failed case sets
    // both.
    if (cell == Cell::failed) h.shell->set_engine(shell_error("storage", "disk full"));
    const auto info = h.call("get_app_info");
    ASSERT_TRUE(info) << info.error();
    // Comparing the keys first makes a missing or reordered key show up as a difference between
    // two short lists, which is easier to read than the whole text compared below.
    EXPECT_EQ(keys_of(*info), (std::vector<std::string>{
                                  "version", "gitSha", "os", "dataDir", "logDir", "deviceName",
                                  "backendUrl", "trayAvailable", "crashReports", "coreError"}));
    // The error goes through to_text because it stands in the answer as a quoted and escaped JSON
    // string, while null must stand there bare.
    const std::string core_error =
        cell == Cell::failed ? json::to_text(std::string(CommandsHarness::kStartError)) : "null";
    // Doubled braces are literal ones for fmt; the two single pairs take the log directory and the
    // core error. The log directory is not among the options above, so it is read from the shell
    // and turned into JSON text here.
    EXPECT_EQ(*info,
              fmt::format(R"({{"version":"0.4.0","gitSha":"unknown","os":"linux 6.1.0-18-amd64",)"
                          R"("dataDir":"/home/ana/.config/com.korvale.broadcaster","logDir":{},)"
                          R"("deviceName":"studio","backendUrl":"https://api.korvale.test",)"
                          R"("trayAvailable":true,"crashReports":false,"coreError":{}}})",
                          json::to_text(h.shell->log_dir().string()), core_error));
  }
}

// Goes through all four combinations; trayAvailable may be true only for an icon that was created
// on a usable host. Telemetry is switched on in each of them, so crashReports is seen as true here
// and as false in the test above.
TEST(ShellCommands, TrayAvailableNeedsTheIconAndAUsableHost) {
  for (const bool created : {false, true}) {
    for (const bool usable : {false, true}) {
      CommandsHarness h;
      h.services->tray = created;
      h.services->telemetry = true;
      h.shell->tray_host_usable = usable;
      const auto info = json::parse(h.call("get_app_info").value_or("{}"));
      ASSERT_TRUE(info);
      // On a failure both flags are printed one after the other, created first.
      EXPECT_EQ(info->find("trayAvailable")->boolean, created && usable) << created << usable;
      EXPECT_TRUE(info->find("crashReports")->boolean);
    }
  }
}

// Only the exact lowercase "error" and "warn" select their own level. Other text, including
// "WARN", "warning" and the empty string, is logged as INFO and is not refused.
TEST(ShellCommands, UiLogPicksTheLevelByTheExactText) {
  const struct {
    std::string_view level;
    std::string_view line;
  } cases[] = {{"error", "ERROR"},  {"warn", "WARN"},  {"info", "INFO"}, {"WARN", "INFO"},
               {"warning", "INFO"}, {"ERROR", "INFO"}, {"", "INFO"},     {"debug", "INFO"}};
  for (const auto& c : cases) {
    // A new harness for each case, so the lines compared below hold this case's line alone.
    CommandsHarness h;
    EXPECT_EQ(h.call("ui_log", fmt::format(R"({{"level":"{}","message":"boom"}})", c.level)),
              "null");
    EXPECT_EQ(h.lines(), Lines{fmt::format("{} boom", c.line)}) << c.level;
    // The compared lines show the level and the message but not the target, so the target is
    // checked on the raw entries, where exactly one must be "ui".
    const auto entries = h.log().entries();
    EXPECT_EQ(std::ranges::count_if(entries, [](const log::Entry& e) { return e.target == "ui"; }),
              1);
  }
}

// The limit counts characters and not bytes. In UTF-8 the accented letter takes two bytes, so 2500
// letters are 5000 bytes, and the 2000 that are kept are 4000 bytes.
TEST(ShellCommands, UiLogKeepsTwoThousandCharactersAndCannotForgeALine) {
  CommandsHarness h;
  std::string accents;
  for (int i = 0; i < 2500; ++i) accents += "é";
  ASSERT_TRUE(h.call("ui_log", fmt::format(R"({{"level":"warn","message":"{}"}})", accents)));
  std::string first;
  for (int i = 0; i < 2000; ++i) first += "é";
  EXPECT_EQ(h.lines(), Lines{"WARN " + first});

  // The cut falls on a boundary: 1999 letters, then a four-byte character whole.
  h.clear_lines();
  const std::string emoji = "\xF0\x9F\x8E\xB5";
  // This is 2001 characters. The first emoji is number 2000 and is kept with all four of its
  // bytes, which gives 2003 bytes, and the second is dropped.
  const std::string mixed = std::string(1999, 'a') + emoji + emoji;
  ASSERT_TRUE(h.call("ui_log", fmt::format(R"({{"level":"info","message":"{}"}})", mixed)));
  EXPECT_EQ(h.lines(), Lines{"INFO " + std::string(1999, 'a') + emoji});

  h.clear_lines();
  // In this raw string the \n is JSON's own escape, so the parsed message holds a true line break
  // followed by text shaped like the start of a log line.
  ASSERT_TRUE(h.call(
      "ui_log",
      R"({"level":"error","message":"page failed\n[2025-01-31][09:05:07][INFO][app] forged {}"})"));
  // An ASSERT, because the next check indexes the first line.
  ASSERT_EQ(h.lines().size(), 1u);
  EXPECT_EQ(h.lines()[0], "ERROR page failed\\n[2025-01-31][09:05:07][INFO][app] forged {}")
      << "one line, the break escaped, the braces not taken as a format";
}

// The table declares "message" as plain text and not as optional text, so a call without it is
// refused and the body's log line must not appear.
TEST(ShellCommands, UiLogWithoutAMessageIsRefusedAndLogsNothing) {
  CommandsHarness h;
  EXPECT_FALSE(h.call("ui_log", R"({"level":"error"})"));
  EXPECT_EQ(h.lines(), Lines{});
}

// Each accepted call replaces the whole record: the labels it names over the defaults for the
// rest. The second call therefore also undoes "Surt" and "Tria el fitxer", and its unknown key
// "extra" is ignored.
TEST(ShellCommands, ShellLabelsAreReplacedWholeThenTheTrayRelabelled) {
  CommandsHarness h;
  ShellLabels catalan;
  catalan.quit = "Surt";
  catalan.pick_file_title = "Tria el fitxer";
  EXPECT_EQ(
      h.call("set_shell_labels", R"({"labels":{"quit":"Surt","pickFileTitle":"Tria el fitxer"}})"),
      "null");
  // Whole records are compared, so the labels that the call did not name must still equal their
  // defaults.
  EXPECT_EQ(h.shell->labels(), catalan);
  EXPECT_EQ(h.call("set_shell_labels", R"({"labels":{"show":"Mostra","extra":1}})"), "null");
  ShellLabels show_only;
  show_only.show = "Mostra";
  EXPECT_EQ(h.shell->labels(), show_only) << "absent keys go back to their defaults";
  EXPECT_EQ(h.services->calls(), (std::vector<std::string>{"relabel", "relabel"}));

  // A number where text is expected refuses the whole call. Only the start of the message is
  // compared, since the reason after it is free to change.
  const auto refused = h.call("set_shell_labels", R"({"labels":{"show":5}})");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid args `labels` for command `set_shell_labels`: "))
      << refused.error();
  EXPECT_EQ(h.shell->labels(), show_only);
  EXPECT_EQ(h.services->calls().size(), 2u) << "no relabel for a refused record";
}

// Reading passes on the service's value or its error, and setting answers null or the error.
TEST(ShellCommands, Autostart) {
  CommandsHarness h;
  h.services->autostart = true;
  EXPECT_EQ(h.call("get_autostart"), "true");
  h.services->autostart = std::unexpected(shell_error("autostart_failed", "cannot read the entry"));
  EXPECT_EQ(h.call("get_autostart"),
            std::unexpected(shell_error_json("autostart_failed", "cannot read the entry")));

  EXPECT_EQ(h.call("set_autostart", R"({"enabled":false})"), "null");
  h.services->autostart_set = std::unexpected(shell_error("autostart_failed", "Permission denied"));
  EXPECT_EQ(h.call("set_autostart", R"({"enabled":true})"),
            std::unexpected(shell_error_json("autostart_failed", "Permission denied")));
  // The second line is there although that call was refused: the log records what was asked for,
  // not whether it worked.
  EXPECT_EQ(h.lines(), (Lines{"INFO start at login: false", "INFO start at login: true"}));
  EXPECT_EQ(h.services->calls(),
            (std::vector<std::string>{"autostart_enabled", "autostart_enabled",
                                      "set_autostart false", "set_autostart true"}));
}

// The answer is null once the quit has been requested; it says nothing about whether the program
// goes on to quit, which may still depend on a dialog.
TEST(ShellCommands, QuitAsksTheShellAndAnswersAtOnce) {
  CommandsHarness h;
  EXPECT_EQ(h.call("quit_app"), "null");
  EXPECT_EQ(h.services->calls(), std::vector<std::string>{"request_quit"});
}

// The release service's answers pass through unchanged; its refusals are its own.
TEST(ShellCommands, CheckRelease) {
  const std::string notice =
      R"({"version":"0.5.0","currentVersion":"0.4.0","url":{"en":"https://releases.test/en"}})";
  // In each row, check is what the scripted service returns and answer is what the window must
  // receive. An empty Result becomes the text null, and a notice arrives byte for byte.
  const struct {
    const char* what;
    Outcome check;
    Answer answer;
  } cases[] = {
      {"off", std::unexpected(shell_error("update_check_failed", "release check is off")),
       std::unexpected(shell_error_json("update_check_failed", "release check is off"))},
      {"404", std::unexpected(shell_error("update_check_failed", "HTTP 404 Not Found")),
       std::unexpected(shell_error_json("update_check_failed", "HTTP 404 Not Found"))},
      {"latest", Result(), "null"},
      {"newer", testkit::json_result(notice), notice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandsHarness h;
    h.services->check_answer = c.check;
    EXPECT_EQ(h.call("check_release"), c.answer);
    EXPECT_EQ(h.services->calls(), std::vector<std::string>{"check_release"});
  }
}

// Both commands only carry text between the window and the service, so the scripted answers must
// come back unaltered.
TEST(ShellCommands, ReleaseNoticeAndPagePassThrough) {
  CommandsHarness h;
  EXPECT_EQ(h.call("get_release_notice"), "null");
  h.services->kept_notice = testkit::json_result(R"({"version":"0.5.0"})");
  EXPECT_EQ(h.call("get_release_notice"), R"({"version":"0.5.0"})");

  EXPECT_EQ(h.call("open_release_page", R"({"url":"https://releases.test/en"})"), "null");
  // The same code and detail are scripted into the service below; the command may only turn them
  // into JSON.
  const std::string refused = shell_error_json("invalid_input", "only releases.test pages open");
  h.services->open_answer =
      std::unexpected(shell_error("invalid_input", "only releases.test pages open"));
  EXPECT_EQ(h.call("open_release_page", R"({"url":"http://releases.test/en"})"),
            std::unexpected(refused));
  // The refused address still reached the service unchanged, which shows that the command does not
  // judge addresses itself.
  EXPECT_EQ(h.services->calls().back(), "open_release_page http://releases.test/en");
}

// Covers the three outcomes in turn: no newer version, which is the harness's starting answer,
// then an update record, then a failure.
TEST(ShellCommands, CheckUpdate) {
  CommandsHarness h;
  EXPECT_EQ(h.call("check_update"), "null");
  h.services->update_answer = testkit::json_result(R"({"version":"0.5.0"})");
  EXPECT_EQ(h.call("check_update"), R"({"version":"0.5.0"})");
  h.services->update_answer =
      std::unexpected(shell_error("update_check_failed", "manifest unreadable"));
  EXPECT_EQ(h.call("check_update"),
            std::unexpected(shell_error_json("update_check_failed", "manifest unreadable")));
}

// Engine access is the first refusal; the updater's own come after it, unchanged.
TEST(ShellCommands, InstallUpdateRefusesInOrder) {
  CommandsHarness h;
  // The service is made to refuse before the engine is up. Getting core_unavailable instead shows
  // that the engine check comes first, and the empty call list shows that the service was not
  // asked at all.
  h.services->install_answer = std::unexpected(
      shell_error("update_while_on_air", "updates are never installed while on air"));
  EXPECT_EQ(h.call("install_update"), std::unexpected(shell_error_json(
                                          "core_unavailable", "the audio core is still starting")));
  EXPECT_TRUE(h.services->calls().empty());
  h.cell = Cell::up;
  for (const auto& [code, detail] :
       {std::pair{"update_while_on_air", "updates are never installed while on air"},
        std::pair{"update_while_transition", "a handover involving this device is in progress"},
        std::pair{"update_in_progress", "an update is already being installed"},
        std::pair{"update_not_found", "check for updates first"}}) {
    h.services->install_answer = std::unexpected(shell_error(code, detail));
    EXPECT_EQ(h.call("install_update"), std::unexpected(shell_error_json(code, detail)));
  }
  h.services->install_answer = Result();
  EXPECT_EQ(h.call("install_update"), "null");
  // Four refusals and one success make five calls; the attempt made while the engine was starting
  // added none.
  EXPECT_EQ(h.services->calls().size(), 5u);
}

// A null consent means that no choice has been made, which is distinct from false. The failing
// call is still recorded with its argument.
TEST(ShellCommands, UsageStatistics) {
  CommandsHarness h;
  EXPECT_EQ(h.call("usage_stats_status"), R"({"available":true,"consent":null})");
  EXPECT_EQ(h.call("set_usage_stats", R"({"consent":true})"), "null");
  h.services->usage_answer =
      std::unexpected(shell_error("usage_stats_failed", "No space left on device"));
  EXPECT_EQ(h.call("set_usage_stats", R"({"consent":false})"),
            std::unexpected(shell_error_json("usage_stats_failed", "No space left on device")));
  EXPECT_EQ(h.services->calls().back(), "set_usage_stats false");
}

TEST(ShellCommands, PickNowPlayingFileAsksTheDialogWithTheLabels) {
  CommandsHarness h;  // the engine still starting: the picker needs none
  // The dialog gives its queued answers in order: a path comes back as a JSON string, a cancel as
  // null, and an empty queue as an error with the code "other".
  h.dialog->push_path("/home/ana/now playing.txt");
  EXPECT_EQ(h.call("pick_nowplaying_file"), R"("/home/ana/now playing.txt")");
  h.dialog->push_cancel();
  EXPECT_EQ(h.call("pick_nowplaying_file"), "null");
  const auto failed = h.call("pick_nowplaying_file");  // nothing queued: the job fails
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(R"({"code":"other","detail":)")) << failed.error();

  // The labels change between two openings, so the fourth opening shows whether the picker reads
  // the current ones each time.
  ASSERT_TRUE(h.call("set_shell_labels",
                     R"({"labels":{"pickFileTitle":"Tria","textFiles":"Text","allFiles":"Tot"}})"));
  h.dialog->push_cancel();
  EXPECT_EQ(h.call("pick_nowplaying_file"), "null");

  // Four openings: the path, the cancel, the failed one and the cancel after the new labels. The
  // failed one counts too, which is why the translated titles are at index 3.
  const auto opened = h.dialog->opened();
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0].title, "Choose the now-playing file");
  EXPECT_EQ(opened[0].text_files, "Text files");
  EXPECT_EQ(opened[0].all_files, "All files");
  EXPECT_EQ(opened[3].title, "Tria");
  EXPECT_EQ(opened[3].text_files, "Text");
  EXPECT_EQ(opened[3].all_files, "Tot");
  EXPECT_FALSE(h.real().snapshot().title.nowplaying_file) << "the engine was not asked";
  EXPECT_EQ(h.lines(), Lines{});
}

}  // namespace
}  // namespace korvale::app::commands
