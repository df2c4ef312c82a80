#include "app/telemetry/maps.hpp"

#include <gtest/gtest.h>

namespace korvale::app::telemetry {
namespace {

constexpr std::string_view kMaps =
    "55d0a0000000-55d0a0010000 r--p 00000000 08:01 100 /home/alice/bin/korvale\n"
    "55d0a0010000-55d0a0050000 r-xp 00010000 08:01 100 /home/alice/bin/korvale\n"
    "55d0a0060000-55d0a0070000 rw-p 00050000 08:01 100 /home/alice/bin/korvale\n"
    "55d0a1000000-55d0a1100000 rw-p 00000000 00:00 0          [heap]\n"
    "7f0000000000-7f0000001000 rw-p 00000000 00:00 0 \n"
    "7f1000000000-7f1000020000 r-xp 00000000 08:01 200        /usr/lib/libc.so.6\n"
    "7f2000000000-7f2000010000 r-xp 00000000 08:01 300        /tmp/x/libold.so (deleted)\n"
    "garbage line\n"
    "7ffd00000000-7ffd00002000 r-xp 00000000 00:00 0          [vdso]";

TEST(CrashMaps, ModulesAreFilesWithTheirBase) {
  const auto modules = parse_maps(kMaps);
  ASSERT_EQ(modules.size(), 5u);
  EXPECT_EQ(modules[0], (Module{"korvale", 0x55d0a0000000, 0x55d0a0070000}));
  EXPECT_EQ(modules[1].name, "[heap]");
  EXPECT_EQ(modules[2].name, "libc.so.6");
  EXPECT_EQ(modules[3].name, "libold.so");
  EXPECT_EQ(modules[4].name, "[vdso]");
}

TEST(CrashMaps, AddressesAsModuleAndOffset) {
  const auto modules = parse_maps(kMaps);
  EXPECT_EQ(resolve(modules, 0x55d0a0012345), (Frame{0, 0x12345}));
  EXPECT_EQ(resolve(modules, 0x55d0a0055000), (Frame{0, 0x55000}));  // between its segments
  EXPECT_EQ(resolve(modules, 0x7f1000000010), (Frame{2, 0x10}));
  EXPECT_FALSE(resolve(modules, 0x7f0000000010));  // anonymous memory
  EXPECT_FALSE(resolve(modules, 0x7f1000020000));  // just past libc
  EXPECT_FALSE(resolve(modules, 0x10));
  EXPECT_FALSE(resolve({}, 0x55d0a0012345));
}

}  // namespace
}  // namespace korvale::app::telemetry
