/*
 * Exercises atomic_write and temp_name on real files, links and processes inside temporary
 * directories. The tests prepare a directory, write, and compare the target's content and often
 * the whole directory listing, so a leftover temporary shows up as an extra name. Child processes
 * supply pids that are known to be dead and confine a file-size limit. Changes to the umask and
 * the working directory are undone before the assertions that could end a test early.
 */
#include "core/persist/atomic_write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <set>
#include <string>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::persist {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Uses lstat, so a symbolic link would report its own mode, not that of the file it points to; the
// mask keeps the permission, set-id and sticky bits.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(AtomicWrite, TemporaryName) {
  const auto pid = std::to_string(::getpid());
  EXPECT_EQ(temp_name("/d/state.json"), ".state.json." + pid + ".tmp");
  // The root path has no file name, so the stem falls back to "state".
  EXPECT_EQ(temp_name("/"), ".state." + pid + ".tmp");
  // The byte 0xff is not valid UTF-8 and turns into U+FFFD, whose encoding is ef bf bd.
  EXPECT_EQ(temp_name("/d/a\xff.json"), ".a\xef\xbf\xbd.json." + pid + ".tmp");
}

TEST(AtomicWrite, CreatesMissingPrivateDirectoriesAndPrivateFile) {
  TempDir tmp;
  const auto target = tmp / "a" / "b" / "secrets.json";
  // The first pass has to create the directories; the second finds them in place and replaces an
  // existing file, this time without a flush.
  for (bool flush : {true, false}) {
    ASSERT_TRUE(atomic_write(target, flush ? "flushed" : "plain", flush).has_value());
    EXPECT_EQ(read_file(target), flush ? "flushed" : "plain");
  }
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(tmp / "a" / "b"), std::set<std::string>{"secrets.json"});
}

TEST(AtomicWrite, TakesTheModeAskedWhateverTheUmask) {
  TempDir dir;
  const auto target = dir / "program";
  // This mask would cut 0755 down to 0700 if the mode were only passed to open. The old mask comes
  // back before the first assertion, since it belongs to the whole process.
  const mode_t old_mask = ::umask(0077);
  const auto written = atomic_write(target, "bytes", true, 0755);
  ::umask(old_mask);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(read_file(target), "bytes");
}

TEST(AtomicWrite, ReplacesTargetAndStaleTemporary) {
  TempDir tmp;
  const auto target = tmp / "state.json";
  write_file(target, "old");
  ::chmod(target.c_str(), 0644);
  // The name carries this process's own pid, so the stale sweep skips it and the write itself has
  // to replace it. Reusing the file would show: its content is longer than "new" and its mode is
  // 0666.
  const auto stale = tmp / temp_name(target);
  write_file(stale, "stale temporary with longer content");
  ::chmod(stale.c_str(), 0666);

  ASSERT_TRUE(atomic_write(target, "new", false).has_value());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"state.json"});
}

// A pid that no process holds: a child that has ended and been reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stream buffers the child inherited from the test process.
  if (child == 0) ::_exit(0);
  EXPECT_GT(child, 0);
  int status = 0;
  // Until it is reaped, an ended child still holds its pid and kill(pid, 0) succeeds, so the wait
  // is what makes the pid dead.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return child;
}

// Builds the same form as temp_name, but for a pid of the test's choice.
std::string temp_of(std::string_view name, pid_t pid) {
  return "." + std::string(name) + "." + std::to_string(pid) + ".tmp";
}

TEST(AtomicWrite, RemovesOnlyTheStaleTemporariesOfItsTarget) {
  TempDir tmp;
  const auto target = tmp / "state.json";
  // One pid for each kind of entry: a regular file, a directory and a symbolic link. The first
  // also appears under other targets' names, where a dead pid must not be enough for removal.
  const pid_t dead[] = {dead_pid(), dead_pid(), dead_pid()};
  const pid_t alive = ::getppid();
  // Everything here must survive the write. A trailing slash marks an entry to be made as a
  // directory. The malformed names fail the pid check: "12x" has a letter left over, "0" starts
  // with a zero, and the empty one has no digits.
  const std::set<std::string> kept = {
      "state.json",
      temp_of("state.json", alive),  // another live writer's
      temp_of("other.json", dead[0]),
      temp_of("state.json.corrupt", dead[0]),
      temp_of("other.json", ::getpid()),
      ".state.json.12x.tmp",
      ".state.json.0.tmp",
      ".state.json..tmp",
      "state.json." + std::to_string(dead[0]) + ".tmp",
      temp_of("state.json", dead[1]) + "/",  // a directory is never ours
  };
  for (const auto& name : kept) {
    if (name.ends_with('/')) {
      fs::create_directory(tmp / name);
    } else {
      write_file(tmp / name, "x");
    }
  }
  write_file(tmp / temp_of("state.json", dead[0]), "left by a killed writer");
  // The sweep removes the link itself; state.json, which it points to, is untouched by that.
  fs::create_symlink(tmp / "state.json", tmp / temp_of("state.json", dead[2]));
  // A live pid's temporary older than any write: a pid taken again after a crash and a reboot.
  const auto old_temp = tmp / temp_of("state.json", 1);
  write_file(old_temp, "old");
  // One hour, 3600 seconds, is well past the 600 seconds of kStaleTempAge, so age alone condemns
  // the file although pid 1 is running.
  const timespec long_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old_temp.c_str(), long_ago, 0), 0);

  ASSERT_TRUE(atomic_write(target, "new", false).has_value());
  std::set<std::string> want;
  // Taken by value because the slash marker is cut off; directory listings give names without it.
  for (auto name : kept) {
    if (name.ends_with('/')) name.pop_back();
    want.insert(name);
  }
  EXPECT_EQ(names_in(tmp.path()), want);
  EXPECT_EQ(read_file(target), "new");
}

TEST(AtomicWrite, NeverFollowsASymlinkAtTheTemporaryName) {
  TempDir tmp;
  const auto victim = tmp / "victim";
  write_file(victim, "precious");
  const auto target = tmp / "data" / "secrets.json";
  fs::create_directories(target.parent_path());
  // The link sits at exactly the name this process will use for its temporary, so opening it
  // without care would overwrite the victim.
  fs::create_symlink(victim, target.parent_path() / temp_name(target));

  ASSERT_TRUE(atomic_write(target, "secret", true).has_value());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(target), "secret");
  // symlink_status does not follow links, so this proves that a real file, not the link, was
  // renamed onto the target.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"secrets.json"});
}

TEST(AtomicWrite, FailuresLeaveTargetAndNoTemporary) {
  TempDir tmp;
  // A directory as target: the rename fails.
  const auto dir_target = tmp / "state.json";
  fs::create_directory(dir_target);
  write_file(dir_target / "inside", "kept");
  // The temporary is written in full before the rename fails, so the listing below also checks the
  // clean-up.
  auto r = atomic_write(dir_target, "x", true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::errc::is_a_directory);
  EXPECT_EQ(read_file(dir_target / "inside"), "kept");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"state.json"});

  // A file where a directory is needed: nothing is created.
  write_file(tmp / "plain", "file");
  // Directory creation stops at "plain", before "sub" or a temporary is attempted.
  r = atomic_write(tmp / "plain" / "sub" / "x.json", "x", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::errc::not_a_directory);
  EXPECT_EQ(read_file(tmp / "plain"), "file");
}

TEST(AtomicWrite, BareFileNameWritesInCurrentDirectory) {
  TempDir tmp;
  const auto old_cwd = fs::current_path();
  // A bare name has an empty parent path, which atomic_write takes as "."; hence the switch of
  // directory.
  fs::current_path(tmp.path());
  const auto r = atomic_write("snapshot.json", "{}", false);
  fs::current_path(old_cwd);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(read_file(tmp / "snapshot.json"), "{}");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"snapshot.json"});
}

TEST(AtomicWrite, WriteFailingHalfWayKeepsOldTarget) {
  TempDir tmp;
  const auto target = tmp / "state.json";
  write_file(target, "old content");
  // The limit and the signal setting apply to a whole process, so a child takes them on and
  // reports its verdict as an exit status.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file-size limit lets the first 16 bytes through and fails the rest with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The first write returns 16 of the 4096 bytes; the loop tries the other 4080 and gets the
    // error. Ignoring SIGXFSZ matters, as its default action would kill the child before it could
    // clean up.
    const auto r = atomic_write(target, std::string(4096, 'n'), true);
    ::_exit(!r && r.error() == std::errc::file_too_large ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(target), "old content");
  // The child's temporary bore the child's pid, so the listing is compared instead of looking for
  // temp_name, which would use the parent's.
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"state.json"});
}

}  // namespace
}  // namespace korvale::persist
