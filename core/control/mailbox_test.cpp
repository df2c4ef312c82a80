/*
 * Runs the mailbox against real files in temporary directories: requests are written as files,
 * collected by take_requests, and judged by the ids returned, the names left on disk and the lines
 * logged. The fixture keeps one MailboxMemory, so successive take() calls act as successive passes
 * of one engine, and what an earlier pass remembered shapes the next. The directory test switches
 * a control directory between accepted and refused states. The remaining tests check what
 * write_result leaves on disk, and how send ends when nobody answers or its request cannot be
 * stored.
 */
#include "core/control/mailbox.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/util/unique_fd.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::control {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using api::CoreError;
using Code = CoreError::Code;
using testkit::write_file;

std::string request_text(const std::string& id) {
  return json::to_text(ControlRequest{id, {ControlCommand::Logout{}}});
}

std::vector<std::string> ids(const std::vector<ControlRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.id);
  return out;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Uses lstat, so a link would report itself and not its target. A failure gives 0, which equals
// none of the modes expected here, so a missing path fails the comparison.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class Mailbox : public ::testing::Test {
 protected:
  fs::path control() const { return tmp_ / "control"; }
  // A request file in the mailbox, written at the given second after a fixed base time.
  void put(const std::string& name, const std::string& text, int second) {
    write_file(control() / name, text);
    fs::last_write_time(control() / name,
                        fs::file_time_type(std::chrono::seconds(1'700'000'000 + second)));
  }
  std::vector<ControlRequest> take() { return take_requests(tmp_.path(), memory_); }

  testkit::TempDir tmp_;
  MailboxMemory memory_;
  testkit::LogCapture log_;
};

TEST_F(Mailbox, MissingDirectoryIsAnEmptyMailboxAndStaysMissing) {
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(fs::exists(control()));
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(Mailbox, OldestFirstTiesByNameAndOnlyRequestFilesAreTouched) {
  fs::create_directory(control());
  put("b.req.json", request_text("b"), 1);
  put("a.req.json", request_text("a"), 2);
  put("c.req.json", request_text("c"), 3);
  put("y.req.json", request_text("y"), 4);
  // Same second as y but written after it: the name breaks the tie and puts x first.
  put("x.req.json", request_text("x"), 4);
  put(".req.json", request_text("no name"), 5);
  put("d.req.json", request_text("c"), 6);  // the id inside counts, not the file's name
  // Each holds a readable request and gets the earliest time, so one wrongly accepted would lead
  // the result. The first four lack the exact ending; the last has it but is not valid UTF-8.
  const std::set<std::string> others = {".e.req.json.4242.tmp", "e.req.json.bak", "E.REQ.JSON",
                                        "e.res.json", "\xff.req.json"};
  for (const auto& name : others) put(name, request_text("other"), 0);

  EXPECT_EQ(ids(take()), (std::vector<std::string>{"b", "a", "c", "x", "y", "no name", "c"}));
  EXPECT_EQ(names_in(control()), others);
  EXPECT_TRUE(take().empty());
}

// A flood is taken a bounded number at a time, oldest first; the rest waits untouched. An id
// too long for a result file is refused as soon as it is read.
TEST_F(Mailbox, OnePassTakesABoundedNumberOldestFirst) {
  fs::create_directory(control());
  const std::size_t flood = 2 * kMaxRequestsPerPass + 3;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < flood; ++i) {
    const std::string id = fmt::format("r{:03}", i);
    // Written newest first, so that the order comes from the times alone.
    put(id + ".req.json", request_text(id), static_cast<int>(flood - i));
    expected.insert(expected.begin(), id);
  }
  // One byte over the limit and exactly at it, both older than the flood, so both fall in the
  // first pass. The refused one still uses up a place, because the bound counts files before they
  // are read.
  put("long.req.json", request_text(std::string(kMaxIdBytes + 1, 'i')), 0);
  put("longest.req.json", request_text(std::string(kMaxIdBytes, 'i')), 0);

  std::vector<std::string> taken;
  std::vector<std::size_t> per_pass;
  for (auto requests = take(); !requests.empty(); requests = take()) {
    per_pass.push_back(requests.size());
    for (const auto& id : ids(requests)) taken.push_back(id);
  }
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.front(), std::string(kMaxIdBytes, 'i'));
  taken.erase(taken.begin());
  EXPECT_EQ(taken, expected);
  // The first pass spends two places on the files at second 0 but returns one of them, hence the
  // limit minus 1. With k as the limit, 2k + 3 - (k - 2) = k + 5 of the flood remain: one full
  // pass, then 5.
  EXPECT_EQ(per_pass, (std::vector<std::size_t>{kMaxRequestsPerPass - 1, kMaxRequestsPerPass, 5}));
  EXPECT_TRUE(names_in(control()).empty());
}

// Returning a request and removing its entry are separate: a pass tries to remove each entry it
// picks, readable or not. Of everything planted here, one request comes back and one entry stays.
TEST_F(Mailbox, HostileEntriesAreRemovedWithoutHangingOrBeingRead) {
  fs::create_directory(control());
  // With no writer, a blocking open for reading would wait; the non-blocking open returns and the
  // file type check refuses the entry.
  ASSERT_EQ(::mkfifo((control() / "fifo.req.json").c_str(), 0600), 0);
  write_file(tmp_ / "elsewhere.json", request_text("via link"));
  fs::create_symlink(tmp_ / "elsewhere.json", control() / "link.req.json");
  // A valid request padded to 10 MB: only the size check keeps it out.
  write_file(control() / "x.req.json", request_text("huge") + std::string(10 << 20, ' '));
  const auto limit = request_text("at the limit");
  // Padded with spaces to exactly kMaxFileBytes, which both the size check and the capped read let
  // through; trailing blanks do not spoil the JSON.
  write_file(control() / "limit.req.json", limit + std::string(kMaxFileBytes - limit.size(), ' '));
  // Empty, so the plain unlink fails with EISDIR and the retry as a directory removes it.
  fs::create_directory(control() / "dir.req.json");
  write_file(control() / "bom.req.json", "\xEF\xBB\xBF" + request_text("bom"));
  write_file(control() / "restart.req.json", R"({"id":"1","command":"restart"})");
  if (::geteuid() == 0) {
    write_file(control() / "foreign.req.json", request_text("foreign"));
    ASSERT_EQ(::chown((control() / "foreign.req.json").c_str(), 65534, 65534), 0);
  }
  // A full directory cannot be removed: it is looked at once and then left alone.
  fs::create_directory(control() / "full.req.json");
  write_file(control() / "full.req.json" / "inner", "x");

  EXPECT_EQ(ids(take()), std::vector<std::string>{"at the limit"});
  EXPECT_EQ(names_in(control()), std::set<std::string>{"full.req.json"});
  EXPECT_TRUE(fs::exists(tmp_ / "elsewhere.json")) << "the link goes, not what it points to";
  EXPECT_EQ(log_.count("control request full.req.json cannot be removed"), 1u);

  // The second pass finds the name in memory_, tries the removal again and stays silent when that
  // fails.
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log_.count("cannot be removed"), 1u) << "said once";
}

// Takes the right to remove entries of the directory away: its write bit, and for root, whom
// that does not stop, the immutable attribute. Given back when destroyed.
class Frozen {
 public:
  // Removing an entry needs write permission on its directory, so 0500 stops an ordinary user. The
  // directory keeps its owner and stays closed to others, so a pass still accepts it.
  explicit Frozen(fs::path dir) : dir_(std::move(dir)) {
    ::chmod(dir_.c_str(), 0500);
    // For root the outcome hangs on the attribute, which the file system may not support; works()
    // then tells the test to skip.
    works_ = ::geteuid() != 0 || set_immutable(true);
  }
  // Runs before the fixture's members are destroyed, so the temporary directory can be deleted
  // even when the test returns early.
  ~Frozen() { thaw(); }
  bool works() const { return works_; }
  void thaw() {
    // The attribute goes first, since an immutable directory refuses a change of mode. A second
    // call is harmless: the destructor repeats this after an explicit thaw.
    if (::geteuid() == 0) set_immutable(false);
    ::chmod(dir_.c_str(), 0700);
  }

 private:
  bool set_immutable(bool on) {
    const util::UniqueFd fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    // The current flags are read first, so that changing one bit keeps the others.
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }

  fs::path dir_;
  bool works_ = false;
};

TEST_F(Mailbox, RequestThatCannotBeRemovedRunsOnce) {
  fs::create_directory(control());
  put("r.req.json", request_text("r"), 1);
  Frozen frozen(control());
  if (!frozen.works()) GTEST_SKIP() << "no way to make a file unremovable here";

  EXPECT_EQ(ids(take()), std::vector<std::string>{"r"});
  EXPECT_EQ(log_.count("control request r.req.json cannot be removed"), 1u);
  EXPECT_TRUE(take().empty()) << "not replayed";
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(log_.count("cannot be removed"), 1u);

  frozen.thaw();
  // This pass matters for the next step: removing the file drops its name from the stuck set.
  // Without it, the new file would be taken for the stuck one and deleted unread.
  EXPECT_TRUE(take().empty()) << "removed at last, still not run again";
  EXPECT_FALSE(fs::exists(control() / "r.req.json"));
  put("r.req.json", request_text("r again"), 2);
  EXPECT_EQ(ids(take()), std::vector<std::string>{"r again"}) << "a new file of the same name";
}

TEST(MailboxDirectory, NotServedUnlessPrivateToThisUser) {
  // spoil and mend must undo each other, since the loop spoils, mends and spoils the same
  // directory again.
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> spoil;
    std::function<void(const fs::path& dir)> mend;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"writable by the group", [](const fs::path& d) { fs::permissions(d, fs::perms(0770)); },
       [](const fs::path& d) { fs::permissions(d, fs::perms(0700)); }},
      {"writable by others", [](const fs::path& d) { fs::permissions(d, fs::perms(0702)); },
       [](const fs::path& d) { fs::permissions(d, fs::perms(0700)); }},
      {"a link to a directory",
       [](const fs::path& d) {
         fs::rename(d, d.parent_path() / "real");
         fs::create_directory_symlink(d.parent_path() / "real", d);
       },
       [](const fs::path& d) {
         fs::remove(d);
         fs::rename(d.parent_path() / "real", d);
       }},
      {"another user's", [](const fs::path& d) { ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); },
       [](const fs::path& d) { ASSERT_EQ(::chown(d.c_str(), 0, 0), 0); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    testkit::TempDir tmp;
    testkit::LogCapture log;
    MailboxMemory memory;
    const auto dir = tmp / "control";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(0700));
    write_file(dir / "r.req.json", request_text("r"));
    c.spoil(dir);

    EXPECT_TRUE(take_requests(tmp.path(), memory).empty());
    EXPECT_TRUE(take_requests(tmp.path(), memory).empty());
    EXPECT_TRUE(fs::exists(dir / "r.req.json")) << "left for the owner to see";
    EXPECT_EQ(log.count("control requests are not taken: " + dir.string()), 1u);

    c.mend(dir);
    EXPECT_EQ(ids(take_requests(tmp.path(), memory)), std::vector<std::string>{"r"});
    c.spoil(dir);
    // The mailbox is already empty, so the second warning is what shows that this pass was
    // refused. The accepted pass before it cleared the flag that keeps repeats quiet.
    EXPECT_TRUE(take_requests(tmp.path(), memory).empty());
    EXPECT_EQ(log.count("control requests are not taken"), 2u) << "said again after a good pass";
  }

  testkit::TempDir tmp;
  testkit::LogCapture log;
  MailboxMemory memory;
  write_file(tmp / "control", request_text("a file"));
  EXPECT_TRUE(take_requests(tmp.path(), memory).empty());
  EXPECT_TRUE(log.contains(log::Level::warn, "control requests are not taken"));
}

TEST(MailboxResult, IdRuleAndTheFileWritten) {
  const std::string uuid = "0f8e5c52-7c1b-4d3e-9a57-2b6f1e0c4d11";
  // The limit counts bytes, and the empty id is allowed, giving the name .res.json. Path
  // separators, dots, colons and control characters are refused, as the id becomes part of a file
  // name.
  const struct {
    std::string id;
    bool allowed;
  } cases[] = {
      {uuid, true},
      {"", true},
      {"caf\xC3\xA9 \xE2\x9C\x93", true},
      {std::string(kMaxIdBytes, 'x'), true},
      {std::string(kMaxIdBytes + 1, 'x'), false},
      {"a.b", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"c:d", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a\x1b[1m", false},
      {"a\x7f", false},
      {"a\xC2\x85", false},  // U+0085, a C1 control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(result_id_allowed(c.id), c.allowed);
    testkit::TempDir tmp;
    write_result(tmp.path(), c.id, ControlResult{true, std::nullopt});
    if (!c.allowed) {
      EXPECT_FALSE(fs::exists(tmp / "control")) << "nothing written";
      continue;
    }
    const auto file = tmp / "control" / (c.id + ".res.json");
    EXPECT_EQ(testkit::read_file(file), R"({"ok":true,"error":null})");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(tmp / "control"), 0700u);
    EXPECT_EQ(names_in(tmp / "control").size(), 1u) << "no temporary left";
  }
}

TEST(MailboxSend, GivesUpAtTheDeadlineAndTakesItsRequestBack) {
  for (const auto timeout : {0ms, 250ms}) {
    testkit::TempDir tmp;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(tmp.path(), {ControlCommand::GoOnAir{}}, timeout).error(),
              CoreError(Code::Other, "the running instance did not answer"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    // mode_of gives 0 for a missing directory, so this also shows that send created it.
    EXPECT_EQ(mode_of(tmp / "control"), 0700u) << "the request was written";
    EXPECT_TRUE(names_in(tmp / "control").empty());
  }
}

TEST(MailboxSend, RequestNotWritableIsAStorageError) {
  testkit::TempDir tmp;
  // A plain file where the directory belongs keeps the request from being stored, so the error
  // comes from the file system and not from the deadline.
  write_file(tmp / "control", "");
  EXPECT_EQ(send(tmp.path(), {ControlCommand::Logout{}}, 1s).error(),
            CoreError(Code::Storage, std::make_error_code(std::errc::not_a_directory).message()));
}

}  // namespace
}  // namespace korvale::control
