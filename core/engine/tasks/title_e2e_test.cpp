// End to end: a running engine on the test tone streams to a real icecast2 as one of the user's
// own servers, and every title it resolves shows up in the server's status: the manual one, the
// now-playing file's after each rewrite, and again once the server was restarted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/audio/inputs.hpp"
#include "core/audio/tone.hpp"
#include "core/engine/flows/profiles.hpp"
#include "core/engine/flows/standalone.hpp"
#include "core/engine/flows/titles.hpp"
#include "core/engine/kernel/core.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/files.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMount = "/titles";

// The title the server shows for the mount in its status; generous: a loaded machine with
// sanitizers may take a few seconds where one normally takes a quarter of one.
bool server_shows(const testkit::IcecastServer& server, const std::string& title,
                  std::chrono::milliseconds limit = 20s) {
  return testkit::eventually(
      [&] {
        const auto status = server.http_get("/status-json.xsl");
        return status && status->contains("\"title\":\"" + title + "\"");
      },
      limit, 50ms);
}

AudioStarter tone_audio() {
  return [](AudioStart start) {
    start.settings.input = std::string(audio::kToneId);
    start.settings.dev_inputs = true;
    // The tone needs no device layer.
    return start_system_audio(std::make_shared<const audio::Inputs>(nullptr), std::move(start));
  };
}

void write_at(const std::filesystem::path& path, std::string_view bytes, long mtime_seconds) {
  testkit::write_file(path, bytes);
  const timespec times[2] = {{mtime_seconds, 0}, {mtime_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(TitleEndToEnd, TitlesReachTheServerAndComeBackAfterItsRestart) {
  testkit::IcecastServer server;
  auto up = server.start();
  ASSERT_TRUE(up) << up.error();
  testkit::TempDir dir;
  auto fakes = testkit::make_engine_fakes();
  CoreDeps deps{.start_audio = tone_audio(),
                .enumerator = fakes.inputs,
                .sink_factory = nullptr,
                .encoder_factory = nullptr,
                .keyring = fakes.keyring,
                .inhibit = fakes.inhibit,
                .metadata_http = nullptr,
                .timing = {}};
  // A failed push (a server not ready yet) is retried soon.
  deps.timing.push_backoff = 2s;
  auto started = Core::start(testkit::engine_options(dir.path()), false, std::move(deps));
  ASSERT_TRUE(started) << api::to_string(started.error());
  auto core = *started;

  api::ServerProfile profile;
  profile.name = "Local icecast";
  profile.enabled = true;
  profile.kind = api::ServerKind::Icecast;
  profile.host = server.host();
  profile.port = server.port();
  profile.mount = std::string(kMount);
  profile.username = "source";
  profile.format = "mp3";
  profile.bitrate = 128;
  ASSERT_TRUE(flows::save_profile(*core, profile, server.options().source_password));
  ASSERT_TRUE(flows::set_mode(*core, api::Mode::Standalone));
  ASSERT_TRUE(flows::standalone_go_on_air(*core));
  ASSERT_TRUE(server.wait_for_mount(std::string(kMount), true, 60s)) << server.log_text();

  // Told that the text is UTF-8, the server shows it unchanged.
  const std::string manual = "Caf\xC3\xA9 au lait - live";
  flows::set_manual_title(*core, manual);
  EXPECT_TRUE(server_shows(server, manual)) << server.http_get("/status-json.xsl").value_or("");

  const auto file = dir / "nowplaying.txt";
  write_at(file, "Artist - First song\n", 1000);
  flows::set_manual_title(*core, std::nullopt);
  flows::set_nowplaying_file(*core, file);
  EXPECT_TRUE(server_shows(server, "Artist - First song"));
  write_at(file, "Artist - Second song\n", 1001);
  EXPECT_TRUE(server_shows(server, "Artist - Second song"));

  // The new source connection starts without a title; the engine sends it again.
  auto restarted = server.restart();
  ASSERT_TRUE(restarted) << restarted.error();
  ASSERT_TRUE(server.wait_for_mount(std::string(kMount), true, 60s)) << server.log_text();
  EXPECT_TRUE(server_shows(server, "Artist - Second song", 60s))
      << server.http_get("/status-json.xsl").value_or("");

  core->shutdown();
}

}  // namespace
}  // namespace korvale::engine
