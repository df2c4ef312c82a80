/*
 * Tests descriptor ownership, the owning pointer for C objects and bounded file reading against
 * real files and descriptors. The ownership tests ask the kernel or a counter whether a release
 * happened, not only the wrapper. The reading tests build their files in the fixture's temporary
 * directory and compare the result, the error kind and the message text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/handle.hpp"
#include "core/util/read_file.hpp"
#include "core/util/unique_fd.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::util {
namespace {

namespace fs = std::filesystem;
using Kind = ReadError::Kind;

// Only EBADF means closed; another fcntl failure still counts as open. The answer is about the
// number alone, so it misleads once a later open() has reused it.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesOnceAndOnlyWhatItOwns) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd fd(raw);
    UniqueFd moved(std::move(fd));
    // Deliberate use after the move: the source must be empty, or two destructors would close the
    // same number.
    EXPECT_FALSE(fd);
    EXPECT_EQ(moved.get(), raw);
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    UniqueFd fd(raw);
    // After release() the destructor has nothing to close, so raw outlives the scope and is taken
    // over again further down.
    EXPECT_EQ(fd.release(), raw);
    EXPECT_FALSE(fd);
  }
  EXPECT_TRUE(is_open(raw));

  UniqueFd fd(raw);
  // Opened while raw is still open, so it gets a different number and the checks below can tell
  // the two apart.
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  fd.reset(other);
  EXPECT_FALSE(is_open(raw));
  EXPECT_TRUE(fd.close().has_value());
  EXPECT_FALSE(is_open(other));
  EXPECT_FALSE(fd);
  EXPECT_TRUE(fd.close().has_value());  // nothing held: nothing to report
}

// A global because the free function is a template argument: it is a plain function and cannot
// capture a counter.
int freed = 0;
struct Thing {};
void free_thing(Thing* thing) {
  ++freed;
  delete thing;
}

TEST(Handle, IsOnePointerAndFreesThroughItsFunction) {
  // Holds because the deleter is an empty type; a function pointer kept as deleter would add to
  // the size.
  static_assert(sizeof(Handle<Thing, free_thing>) == sizeof(Thing*));
  { Handle<Thing, free_thing> owned(new Thing); }
  EXPECT_EQ(freed, 1);
  Handle<Thing, free_thing> empty;
  // unique_ptr skips its deleter on null, so the count stays at 1.
  empty.reset();
  EXPECT_EQ(freed, 1);
}

// googletest builds a new fixture object for each test, so the tests do not share the directory
// member.
class ReadFileTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
};

TEST_F(ReadFileTest, RefusesWhatIsNotARegularFileOfBoundedSize) {
  testkit::write_file(dir / "exact", std::string(100, 'a'));
  testkit::write_file(dir / "over", std::string(101, 'a'));
  testkit::write_file(dir / "empty", "");
  fs::create_directory(dir / "dir");
  // No process writes to this FIFO, so a blocking open for reading would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "exact", dir / "link");
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "absent", dir / "dangling");
  // A sparse file: its size alone refuses it, nothing is read.
  {
    UniqueFd fd(::open((dir / "huge").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 30), 0);
  }

  struct Case {
    const char* name;
    Symlinks symlinks;
    std::optional<Kind> failure;  // none: read whole
    const char* message;
  };
  // With a limit of 100, 100 bytes pass and 101 do not. A dangling link that is followed counts as
  // missing, while a path below a regular file (exact/below) is unreadable: only ENOENT means
  // missing.
  const Case cases[] = {
      {"exact", Symlinks::refuse, std::nullopt, ""},
      {"empty", Symlinks::refuse, std::nullopt, ""},
      {"over", Symlinks::refuse, Kind::too_large, "file larger than 100 bytes"},
      {"huge", Symlinks::follow, Kind::too_large, "file larger than 100 bytes"},
      {"absent", Symlinks::refuse, Kind::missing, "No such file or directory"},
      {"dir", Symlinks::refuse, Kind::unreadable, "not a regular file"},
      {"fifo", Symlinks::follow, Kind::unreadable, "not a regular file"},
      {"link", Symlinks::refuse, Kind::unreadable, "refused: a symbolic link"},
      {"link", Symlinks::follow, std::nullopt, ""},
      {"zero", Symlinks::refuse, Kind::unreadable, "refused: a symbolic link"},
      {"zero", Symlinks::follow, Kind::unreadable, "not a regular file"},
      {"dangling", Symlinks::follow, Kind::missing, "No such file or directory"},
      {"exact/below", Symlinks::refuse, Kind::unreadable, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_file(dir / c.name, {.max_bytes = 100, .symlinks = c.symlinks});
    if (!c.failure) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, testkit::read_file(dir / c.name));
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, *c.failure);
    EXPECT_EQ(got.error().message, c.message);
  }
}

// A unit is used only when it divides the limit evenly: 2560 is two and a half KiB and stays in
// bytes, as does 3 MiB plus one.
TEST_F(ReadFileTest, SizesAreNamedInTheirLargestWholeUnit) {
  const std::pair<std::size_t, const char*> cases[] = {
      {1024, "file larger than 1 KiB"},
      {2048 + 512, "file larger than 2560 bytes"},
      {3 * 1024 * 1024, "file larger than 3 MiB"},
      {3 * 1024 * 1024 + 1, "file larger than 3145729 bytes"},
  };
  for (const auto& [max, text] : cases) {
    UniqueFd fd(::open((dir / "f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    // One byte over the limit, so the size check refuses the file. The same file is reused, and
    // ftruncate sets its exact size each round.
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(max) + 1), 0);
    const auto got = read_file(dir / "f", {.max_bytes = max});
    ASSERT_FALSE(got) << max;
    EXPECT_EQ(got.error().message, text);
  }
}

TEST_F(ReadFileTest, StartOfAFileIsCutAtTheLimit) {
  struct Case {
    std::size_t size;
    // 100 and 101 are the edge: a file exactly as long as the limit is whole, one byte more makes
    // it cut.
    bool cut;
  } cases[] = {{0, false}, {99, false}, {100, false}, {101, true}, {1'000'000, true}};
  for (const auto& c : cases) {
    std::string content(c.size, 'x');
    // A running alphabet instead of one repeated letter, so that shifted or reordered bytes can
    // fail the comparison.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    testkit::write_file(dir / "f", content);
    const auto got = read_file_start(dir / "f", {.max_bytes = 100});
    ASSERT_TRUE(got) << c.size;
    EXPECT_EQ(got->bytes, content.substr(0, 100)) << c.size;
    EXPECT_EQ(got->cut, c.cut) << c.size;
  }
  EXPECT_EQ(read_file_start(dir / "nothing", {.max_bytes = 100}).error().kind, Kind::missing);
  // Cutting at the limit would make an endless device readable, so the refusal has to come from
  // the file type.
  fs::create_symlink("/dev/zero", dir / "zero");
  EXPECT_EQ(read_file_start(dir / "zero", {.max_bytes = 100, .symlinks = Symlinks::follow})
                .error()
                .message,
            "not a regular file");
}

}  // namespace
}  // namespace korvale::util
