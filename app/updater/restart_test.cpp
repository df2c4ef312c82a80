#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testing/files.hpp"
#include "testing/pulse/process.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app::updater {
namespace {

// Runs a copy of the old program that replaces itself with the new one and starts again.
std::string run_update(bool via_proc) {
  testkit::TempDir dir;
  const auto program = dir / "korvale";
  std::filesystem::copy_file(KORVALE_PROBE_OLD, program);
  const auto out = dir / "out";
  testkit::write_file(out, "");
  const int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
  testkit::process::Spawn spec;
  spec.argv = {program.string(), KORVALE_PROBE_NEW};
  if (via_proc) spec.argv.push_back("--via-proc");
  spec.out = fd;
  const auto pid = testkit::process::spawn(spec);
  ::close(fd);
  EXPECT_TRUE(pid);
  if (!pid) return "";
  EXPECT_EQ(testkit::process::wait_exit(*pid, 60'000), 0);
  return testkit::read_file(out);
}

TEST(SelfUpdate, TheReplacedProgramStartsAgainAsTheNewVersion) {
  EXPECT_EQ(run_update(false), "new restarted\n");
  // The link of the running process still names the old, deleted file.
  EXPECT_EQ(run_update(true), "old restarted\n");
}

}  // namespace
}  // namespace korvale::app::updater
