#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/files.hpp"
#include "testing/pulse/process.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app::updater {
namespace {

struct Run {
  std::optional<int> status;
  std::string out, err;
};

// Runs a copy of the old program that replaces itself with `package` and starts again.
Run run_update(const std::filesystem::path& package, bool via_proc) {
  testkit::TempDir dir;
  const auto program = dir / "korvale";
  std::filesystem::copy_file(KORVALE_PROBE_OLD, program);
  const auto out = dir / "out";
  const auto err = dir / "err";
  testkit::write_file(out, "");
  testkit::write_file(err, "");
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CLOEXEC);
  testkit::process::Spawn spec;
  spec.argv = {program.string(), package.string()};
  if (via_proc) spec.argv.push_back("--via-proc");
  spec.out = out_fd;
  spec.err = err_fd;
  const auto pid = testkit::process::spawn(spec);
  ::close(out_fd);
  ::close(err_fd);
  EXPECT_TRUE(pid);
  if (!pid) return {};
  Run run;
  run.status = testkit::process::wait_exit(*pid, 60'000);
  run.out = testkit::read_file(out);
  run.err = testkit::read_file(err);
  return run;
}

TEST(SelfUpdate, TheReplacedProgramStartsAgainAsTheNewVersion) {
  const auto updated = run_update(KORVALE_PROBE_NEW, false);
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.out, "new restarted\n") << updated.err;
  // The link of the running process still names the old, deleted file.
  const auto via_proc = run_update(KORVALE_PROBE_NEW, true);
  EXPECT_EQ(via_proc.status, 0) << via_proc.err;
  EXPECT_EQ(via_proc.out, "old restarted\n") << via_proc.err;
}

// A program for this computer that the system still refuses to start (its program headers are
// not the size the header gives): the restart says so and ends with 1.
TEST(SelfUpdate, ARefusedRestartEndsNonZeroAndSaysWhy) {
  testkit::TempDir dir;
  std::string bytes = testkit::read_file(KORVALE_PROBE_NEW);
  ASSERT_GT(bytes.size(), 64u);
  bytes[54] = 0x11;  // e_phentsize of a 64-bit header
  const auto package = dir / "package";
  testkit::write_file(package, bytes);
  const auto run = run_update(package, false);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("restart failed: Exec format error"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace korvale::app::updater
