/*
 * Runs the opener against a real desktop handler: a fixture points the XDG variables at a
 * temporary directory where a script is registered for https, and the tests then open addresses
 * while their thread owns the default main context. One test reads back what the script recorded;
 * the other expects an error for a scheme nobody registered.
 */
#include "app/release/gio_opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/util/read_file.hpp"
#include "testing/env_guard.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app::release_check {
namespace {

// A user whose handler of https addresses is a script that writes down its one argument.
struct RecordingHandler {
  // Declared first because the guards below build their paths from it; members are initialised in
  // this order.
  testkit::TempDir dir;
  testkit::EnvGuard config{"XDG_CONFIG_HOME", (dir / "config").string()};
  testkit::EnvGuard data{"XDG_DATA_HOME", (dir / "data").string()};
  testkit::EnvGuard system_data{"XDG_DATA_DIRS", (dir / "none").string()};

  RecordingHandler() {
    std::filesystem::create_directories(dir / "config");
    std::filesystem::create_directories(dir / "data" / "applications");
    const auto script = dir / "record";
    // Writes the argument count, a bar and the first argument. The rename at the end means a
    // polling reader finds either no record.out or a complete one.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$0.out.tmp\" && mv "
                             "\"$0.out.tmp\" \"$0.out\"\n";
    ::chmod(script.c_str(), 0700);
    std::ofstream(dir / "data" / "applications" / "record.desktop")
        << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(dir / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=record.desktop\n";
  }
  std::optional<std::string> recorded() const {
    auto text = util::read_file(dir / "record.out", {.max_bytes = 4096});
    if (!text) return std::nullopt;
    return *text;
  }
};

TEST(GioUriOpener, HandsTheAddressToTheDefaultHandlerAsOneArgument) {
  RecordingHandler handler;
  // The test thread plays the main thread.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  // The space, semicolon, command substitution and quotes would split the address or act as syntax
  // if a shell parsed it.
  const std::string uri = "https://releases.example.com/a b;$(touch x)'\"";
  auto opened = gio_uri_opener()->open(uri);
  // Released before the assertions, since a failing ASSERT returns at once and would leave the
  // context owned.
  g_main_context_release(g_main_context_default());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The launch returns without waiting for the script, so its output has to be polled for.
  ASSERT_TRUE(testkit::eventually([&] { return handler.recorded().has_value(); }));
  // GIO hands the address over in its escaped form, still one argument.
  const auto got = *handler.recorded();
  EXPECT_TRUE(got.starts_with("1|https://releases.example.com/")) << got;
  EXPECT_FALSE(std::filesystem::exists(handler.dir / "x"));
}

TEST(GioUriOpener, AnAddressWithoutHandlerFailsWithGiosText) {
  RecordingHandler handler;
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  auto opened = gio_uri_opener()->open("nohandler-scheme://x/");
  g_main_context_release(g_main_context_default());
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
}

}  // namespace
}  // namespace korvale::app::release_check
