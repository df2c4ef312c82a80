/*
 * Runs ExecutableInstaller on small files in temporary folders and checks both its answer and what
 * is left on disk. A success must put the package's bytes under the old name as a new file; after
 * a refusal the old content must still be there. Packages that should be accepted come from
 * /bin/true, so they match the machine that runs the tests, and the binary ones to be refused are
 * altered copies of it. The last test leaves programs alone and reads the built-in updater's
 * settings.
 */
#include "app/updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <string>
#include <string_view>

#include "app/updater/updates.hpp"
#include "core/net/tls_context.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app::updater {
namespace {

// Sets the version and leaves the other fields at their defaults. The text must be a valid
// version, since the parsed result is used without a check.
UpdateRecord release(std::string_view version) {
  UpdateRecord r;
  r.version = *parse_semver(version);
  return r;
}

// A small program for this computer.
std::string real_program() { return testkit::read_file("/bin/true"); }

// A failed stat marks the test as failed but does not stop it; the caller then gets a zeroed
// struct.
struct stat stat_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st;
}

TEST(ExecutableInstaller, SelfContainedCopyIsReplacedWhole) {
  testkit::TempDir dir;
  const auto program = dir / "korvale";
  testkit::write_file(program, "old");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const auto before = stat_of(program);
  ExecutableInstaller installer("unknown", program);

  const std::string package = real_program();
  ASSERT_TRUE(installer.install(release("0.5.0"), package));
  EXPECT_EQ(testkit::read_file(program), package);
  // Writing into the old file would keep its inode number, so a different number shows that the
  // name now leads to another file.
  const auto after = stat_of(program);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"korvale"}) << "no temporary left behind";
}

TEST(ExecutableInstaller, OnlyAProgramForThisComputerIsInstalled) {
  const std::string good = real_program();
  // A 64-bit ELF header takes 64 bytes, so the 40-byte cut below ends inside it and the patched
  // offsets, 18 at most, exist.
  ASSERT_GT(good.size(), 64u);
  const auto patched = [&](std::size_t at, char byte) {
    std::string bytes = good;
    bytes[at] = byte;
    return bytes;
  };
  constexpr std::string_view kNoHeader = "the update package is not a program (no ELF header)";
  constexpr std::string_view kOther = "the update package is not a program for this computer";
  struct Case {
    std::string name, package;
    std::string_view error;
  };
  // Flipping a bit of the machine field gives another machine whatever this one is: on x86-64,
  // 0x3e becomes 0x1e.
  const Case cases[] = {
      {"text", "new program", kNoHeader},
      {"cut header", good.substr(0, 40), kNoHeader},
      {"32-bit", patched(4, 1), kOther},                                           // EI_CLASS
      {"big-endian", patched(5, 2), kOther},                                       // EI_DATA
      {"object file", patched(16, 1), kOther},                                     // e_type ET_REL
      {"other machine", patched(18, static_cast<char>(good[18] ^ 0x20)), kOther},  // e_machine
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    const auto program = dir / "korvale";
    testkit::write_file(program, "old");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const auto result =
        ExecutableInstaller("unknown", program).install(release("0.5.0"), c.package);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(testkit::read_file(program), "old") << c.name;
    // The one entry is the program itself, so a refusal leaves no temporary file either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << c.name;
  }
}

TEST(ExecutableInstaller, PackageManagedCopyIsLeftAlone) {
  testkit::TempDir dir;
  const auto program = dir / "korvale";
  testkit::write_file(program, "old");
  ExecutableInstaller installer("deb", program);
  // "new" is no ELF program, yet the error is about the package manager: that check comes before
  // the look at the package.
  EXPECT_EQ(installer.install(release("0.5.0+b"), "new").error(),
            "this installation is managed by the system package manager; install version "
            "0.5.0+b with it");
  EXPECT_EQ(testkit::read_file(program), "old");
}

TEST(ExecutableInstaller, ProgramTheUserCannotReplaceIsManaged) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  testkit::TempDir dir;
  const auto folder = dir / "bin";
  std::filesystem::create_directory(folder);
  const auto program = folder / "korvale";
  testkit::write_file(program, "old");
  // A rename needs write permission on the folder, not on the file, so taking it from the folder
  // is enough.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ExecutableInstaller installer("unknown", program);
  // The result is kept and the folder made writable again before the first ASSERT can leave the
  // test, or the folder's content could not be removed.
  const auto result = installer.install(release("0.5.0"), "new");
  ::chmod(folder.c_str(), 0755);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("this installation is managed")) << result.error();
  EXPECT_EQ(testkit::read_file(program), "old");
}

TEST(BuiltinUpdater, ItsSettingsRead) {
  const auto tls = net::TlsContext::create(std::nullopt).value().http_config();
  const auto updater = builtin_updater(tls);
  ASSERT_TRUE(updater) << updater.error();
  // The development build says nothing of its installer kind.
  EXPECT_EQ(updater->platform_keys(), std::vector<std::string>{"linux-x86_64"});
}

}  // namespace
}  // namespace korvale::app::updater
