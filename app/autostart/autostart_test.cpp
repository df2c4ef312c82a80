/*
 * Tests the autostart entry from both ends: its exact text, and the command line that comes out
 * when GLib parses it again. The helpers read an entry either through GLib's desktop entry loader
 * or through its key file parser, then split Exec into arguments. Other tests switch the entry on
 * and off, feed hand-written entries to enabled() and provoke file system errors. Tests that touch
 * files work in a temporary folder of their own.
 */
#include "app/autostart/autostart.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/base/glib.hpp"
#include "testing/env_guard.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // An existing file is replaced, so cases that write the same entry again do not add up.
  std::ofstream(path) << text;
}

// Exec split as GLib launches it: the shell rules, then "%%" taken as "%".
std::vector<std::string> split_exec(const char* exec) {
  std::vector<std::string> out;
  gint argc = 0;
  gchar** argv = nullptr;
  // A problem comes back as one marker argument, so the caller's comparison fails and prints it.
  // On failure GLib leaves argv unset, and there is nothing to free.
  if (!g_shell_parse_argv(exec, &argc, &argv, nullptr)) return {"<unparsable Exec>"};
  for (gint i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // Searching on from at + 1 skips the "%" just written, so "%%%%" becomes "%%". Starting again
    // from 0 would shrink it to "%".
    for (auto at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1)) {
      arg.replace(at, 2, "%");
    }
    out.push_back(arg);
  }
  g_strfreev(argv);
  return out;
}

// The program's command line as a session manager starts it from the entry read by GLib.
std::vector<std::string> launched_argv(const fs::path& entry) {
  const GObjectHandle<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.c_str()));
  if (!info) return {"<unreadable entry>"};
  // The command line belongs to info, which lives until split_exec has copied the arguments.
  return split_exec(g_app_info_get_commandline(G_APP_INFO(info.get())));
}

// The same from the key file alone. GLib's entry loader looks for the program before it expands
// "%%", so it refuses an entry whose program path holds a "%".
std::vector<std::string> exec_argv(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  // Stays the answer when the file does not load or has no Exec key.
  std::vector<std::string> out = {"<unreadable entry>"};
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // g_key_file_get_string undoes the key file escapes, so split_exec is left with the shell
    // quoting and the doubled "%".
    const GCharHandle exec(g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, "Exec", nullptr));
    if (exec) out = split_exec(exec.get());
  }
  g_key_file_free(file);
  return out;
}

TEST(Autostart, TheEntryStartsTheProgramMinimisedWhateverItsPath) {
  testkit::TempDir dir;
  for (const std::string folder :
       {"plain", "with space", "it's \"quoted\"", "$HOME `x`", "back\\slash", "100% %f done"}) {
    const fs::path program = dir / folder / "korvale";
    write(program, "#!/bin/sh\n");
    // launched_argv depends on this: GLib's loader refuses an entry whose program is missing or
    // not executable.
    fs::permissions(program, fs::perms::owner_all);
    const Autostart autostart(dir / "config/autostart/com.korvale.broadcaster.desktop", program);
    // The entry's path is the same for all folders, so each later round also replaces the entry of
    // the round before.
    ASSERT_TRUE(autostart.set_enabled(true)) << folder;
    const std::vector<std::string> expected = {program.string(), "--minimized"};
    EXPECT_EQ(exec_argv(autostart.file()), expected) << folder << "\n" << autostart_exec(program);
    if (folder.find('%') == std::string::npos) {
      EXPECT_EQ(launched_argv(autostart.file()), expected) << folder;
    }
  }
}

TEST(Autostart, TheEntryText) {
  EXPECT_EQ(autostart_entry("/opt/my apps/korvale"),
            "[Desktop Entry]\nType=Application\nName=Korvale Dudezodazoz\n"
            "Exec=\"/opt/my apps/korvale\" --minimized\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(autostart_exec("/usr/bin/korvale"), "/usr/bin/korvale --minimized");
  // The path is /a\b$c%d. Quoting turns the backslash into two and puts one before "$"; the value
  // escapes then double these to four and two, and "%" becomes "%%".
  EXPECT_EQ(autostart_exec("/a\\b$c%d"), "\"/a\\\\\\\\b\\\\$c%%d\" --minimized");
}

TEST(Autostart, OnOffOn) {
  testkit::TempDir dir;
  const Autostart autostart(dir / "autostart/com.korvale.broadcaster.desktop", "/usr/bin/true");
  // An error result does not equal false either, so this also shows that a missing file is no
  // failure.
  EXPECT_EQ(autostart.enabled(), false);
  EXPECT_TRUE(autostart.set_enabled(false)) << "no entry is off already";
  ASSERT_TRUE(autostart.set_enabled(true));
  EXPECT_EQ(autostart.enabled(), true);
  // Exactly mode 0600: a bit for group or others, or an execute bit, fails the comparison.
  EXPECT_EQ(fs::status(autostart.file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(autostart.set_enabled(false));
  EXPECT_FALSE(fs::exists(autostart.file()));
  EXPECT_EQ(autostart.enabled(), false);
  ASSERT_TRUE(autostart.set_enabled(true));
  EXPECT_EQ(autostart.enabled(), true);
}

TEST(Autostart, AnEntryThatHidesItselfOrIsSwitchedOffReadsOff) {
  testkit::TempDir dir;
  const Autostart autostart(dir / "autostart/e.desktop", "/usr/bin/true");
  const std::string head = "[Desktop Entry]\nType=Application\nName=K\nExec=/usr/bin/true\n";
  struct Case {
    std::string extra;
    bool on;
  };
  // The first entry has neither key and counts as on. In the third the key is present and false,
  // which is what tells it from an absent one.
  for (const auto& c : {Case{"", true}, Case{"Hidden=true\n", false},
                        Case{"X-GNOME-Autostart-enabled=false\n", false},
                        Case{"Hidden=false\nX-GNOME-Autostart-enabled=true\n", true}}) {
    write(autostart.file(), head + c.extra);
    EXPECT_EQ(autostart.enabled(), c.on) << c.extra;
  }
}

TEST(Autostart, FailuresAreTheSystemsText) {
  testkit::TempDir dir;
  // A plain file takes the folder's name, so nothing can be created below it and the system
  // answers ENOTDIR.
  write(dir / "autostart", "a file where the folder belongs");
  const Autostart blocked(dir / "autostart/e.desktop", "/usr/bin/true");
  const auto refused = blocked.set_enabled(true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Not a directory"), std::string::npos) << refused.error();
}

TEST(Autostart, AReadOnlyFolderIsTheSystemsText) {
  testkit::TempDir dir;
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(dir / "ro/autostart");
  fs::permissions(dir / "ro/autostart", fs::perms::owner_read | fs::perms::owner_exec);
  const Autostart read_only(dir / "ro/autostart/e.desktop", "/usr/bin/true");
  const auto denied = read_only.set_enabled(true);
  // The rights come back before the asserts, because a failed ASSERT leaves the function and the
  // folder would stay read-only.
  fs::permissions(dir / "ro/autostart", fs::perms::owner_all);
  ASSERT_FALSE(denied);
  EXPECT_NE(denied.error().find("Permission denied"), std::string::npos) << denied.error();
}

// The program as it was started, not the file this process runs now: an installed program that
// was replaced while running reads "<path> (deleted)" from /proc/self/exe.
TEST(Autostart, ForTheUserInTheConfigHomeForTheProgramAsStarted) {
  testkit::TempDir dir;
  // Has to be set before for_user, which works out the entry's path from the environment once and
  // keeps it.
  testkit::EnvGuard config("XDG_CONFIG_HOME", (dir / "cfg").string());
  const fs::path program = dir / "bin/korvale-broadcaster-app";
  write(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  // The test can tell the two apart only while they differ: /proc/self/exe names the test binary
  // here.
  ASSERT_NE(program, fs::read_symlink("/proc/self/exe"));
  const Autostart autostart = Autostart::for_user(program);
  EXPECT_EQ(autostart.file(), dir / "cfg/autostart/com.korvale.broadcaster.desktop");
  ASSERT_TRUE(autostart.set_enabled(true));
  EXPECT_EQ(launched_argv(autostart.file()),
            (std::vector<std::string>{program.string(), "--minimized"}));

  // Without a program file the entry cannot be written; off and the query still work.
  const Autostart unknown = Autostart::for_user({});
  // Both objects name the same file, so this removes the entry written above. The refused call
  // writes none, and the last query therefore finds no file.
  ASSERT_TRUE(unknown.set_enabled(false));
  const auto refused = unknown.set_enabled(true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("could not find the program for"), std::string::npos)
      << refused.error();
  EXPECT_EQ(unknown.enabled(), false);
}

}  // namespace
}  // namespace korvale::app
