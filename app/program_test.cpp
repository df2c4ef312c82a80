/*
 * Runs the built program as a child process and checks it from outside: its window through X
 * tools, its log and stderr, its exit status, the lock and state file in its data directory, and
 * the servers it talks to. The fixture gives each test a fresh home, builds the environment that
 * points the program there, and ends processes a test left running. A typical test prepares the
 * data directory, launches, waits for a log line or window state, triggers an exit and checks what
 * remains. Waits poll with a time limit, since the program works on its own schedule.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/link_file.hpp"
#include "cloud/token_store.hpp"
#include "core/control/mailbox.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/json/json.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/secrets/secrets_file.hpp"
#include "core/state/state_file.hpp"
#include "testing/app/weston_display.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_dashboard/fake_dashboard.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/files.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/on_air/on_air.hpp"
#include "testing/pulse/process.hpp"
#include "testing/pulse/pulse_server.hpp"
#include "testing/pulse/tone_feeder.hpp"
#include "testing/sni/fake_watcher.hpp"
#include "testing/sni/item_client.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xvfb/xvfb_display.hpp"

// Last: Xlib defines macros (Bool, None, Status) that other headers would trip over.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace process = korvale::testkit::process;
using korvale::testkit::eventually;
using korvale::testkit::ToneFeeder;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, which lets the tests poll the log before
// the program has created it.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The output of a short command (the X tools), or none when it failed.
std::optional<std::string> capture(std::vector<std::string> argv,
                                   const std::vector<std::string>& env) {
  korvale::testkit::TempDir dir;
  const auto out_path = dir / "out";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  process::Spawn spec;
  spec.argv = std::move(argv);
  spec.env = env;
  // Both streams go to one file, so no pipe has to be drained while the command runs.
  spec.out = out;
  spec.err = out;
  auto pid = process::spawn(spec);
  ::close(out);
  if (!pid) return std::nullopt;
  const auto code = process::wait_exit(*pid, 30'000);
  // An empty result, from a command that did not end within 30 s, also compares unequal to 0, so a
  // time-out and a failing exit status both give none.
  if (code != 0) return std::nullopt;
  return read_all(out_path);
}

// One X server and one private session bus for the suite; each test runs the program with a
// home of its own.
class ProgramTest : public ::testing::Test {
 protected:
  // TrayProgramTest inherits this, so it runs once for each of the two suites. The raw pointers
  // own the servers from release() until TearDownTestSuite deletes them; a test must not keep them
  // longer.
  static void SetUpTestSuite() {
    auto display = korvale::testkit::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
    auto bus = korvale::testkit::DbusBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = bus->release();
  }
  static void TearDownTestSuite() {
    delete display_;
    delete bus_;
  }

  void TearDown() override {
    // wait_exit() removes the processes it has collected, so this loop finds only those a failed
    // assertion or a time-out left behind. They end before home_ is removed.
    for (pid_t pid : running_) process::terminate(pid, 30'000);
  }

  // The home and XDG folders all lie under home_, so tests share no settings, state or logs. Tests
  // that need another value for a variable erase the entry first and then add their own, because
  // with two entries of one name the result depends on which one the reader takes.
  std::vector<std::string> env(bool display = true, bool bus = true) const {
    std::vector<std::string> e = {
        "HOME=" + home_.path().string(),
        "XDG_CONFIG_HOME=" + (home_ / "config").string(),
        "XDG_STATE_HOME=" + (home_ / "state").string(),
        "XDG_DATA_HOME=" + (home_ / "data").string(),
        "XDG_CACHE_HOME=" + (home_ / "cache").string(),
        "PATH=/usr/bin:/bin",
        // Nothing listens there: the engine stays logged out and nothing leaves the machine.
        "KORVALE_BACKEND_URL=http://127.0.0.1:9",
        "KORVALE_BROADCASTER_SECRETS=file",
        // The release check and the usage statistics would reach the maker's sites.
        "KORVALE_BROADCASTER_RELEASE_URL=off",
        "KORVALE_BROADCASTER_USAGE_STATS=off",
        "PULSE_SERVER=unix:" + (home_ / "no-pulse").string(),
        "NO_AT_BRIDGE=1",
        "GDK_BACKEND=x11",
    };
    if (::geteuid() == 0) e.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    if (display) e.push_back("DISPLAY=" + display_->name());
    // Without a bus the variable names a socket that does not exist rather than being left out,
    // because GLib looks for a session bus in other places when it is unset.
    e.push_back("DBUS_SESSION_BUS_ADDRESS=" +
                (bus ? bus_->address() : "unix:path=" + (home_ / "no-bus").string()));
    return e;
  }

  // Puts the program's path in front as argv[0]. Standard error is opened for appending, so
  // several launches in one test collect their messages in the same file. The process is noted in
  // running_ for TearDown().
  pid_t launch(std::vector<std::string> args, std::vector<std::string> environment) {
    args.insert(args.begin(), KORVALE_PROGRAM);
    const int err =
        ::open((home_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    process::Spawn spec;
    spec.argv = std::move(args);
    spec.env = std::move(environment);
    spec.err = err;
    auto pid = process::spawn(spec);
    ::close(err);
    EXPECT_TRUE(pid) << pid.error();
    running_.push_back(*pid);
    return *pid;
  }
  pid_t launch(std::vector<std::string> args = {}) { return launch(std::move(args), env()); }

  std::optional<int> wait_exit(pid_t pid) {
    auto code = process::wait_exit(pid, 60'000);
    // Forgotten only once it has ended: the system may give the number of a collected process to
    // another one, which TearDown() must not signal. After a time-out it stays listed and is
    // terminated there.
    if (code) std::erase(running_, pid);
    return code;
  }

  // XDG_CONFIG_HOME from env() followed by the program's identifier. The folder name has to match
  // kAppConfig.identifier, as does the one in log().
  std::filesystem::path data_dir() const { return home_ / "config/com.korvale.broadcaster"; }

  std::string log() const {
    return read_all(home_ / "state/com.korvale.broadcaster/logs/broadcaster.log");
  }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  // Searches the whole log, so a line from an earlier launch in the same home would satisfy it at
  // once. Tests that launch in a loop remove the log between rounds for this reason.
  bool started() const {
    return eventually([&] { return logged("core started"); }, 60s);
  }

  // xwininfo's report of the window, or none when there is no such window.
  std::optional<std::string> window_info() const {
    return capture({"/usr/bin/xwininfo", "-name", "Korvale Dudezodazoz"}, env());
  }
  // False for a hidden window and also when there is no window at all. TrayProgramTest::unmapped()
  // is the stricter question, as it needs the window to exist.
  bool mapped() const {
    auto info = window_info();
    return info && info->find("Map State: IsViewable") != std::string::npos;
  }

  // The program's line for a lost display connection, whole.
  static std::string lost_line(const std::string& display) {
    // Begins at the level, since the time before it varies, and ends with the line break, so a
    // match proves that nothing follows the text.
    return "[ERROR][app] lost the connection to the display " + display +
           ": the display server closed the connection\n";
  }

  // A standalone data directory as the user left it: one profile of `server` on "/ice" (its
  // password in the directory's secrets file) and the test tone as the input.
  void standalone_on_tone(const korvale::testkit::IcecastServer& server) const {
    korvale::state::PersistedState state;
    state.mode = korvale::api::Mode::Standalone;
    state.input_device = "korvale:tone";
    korvale::api::ServerProfile profile;
    profile.id = "p1";
    profile.name = "ice";
    profile.kind = korvale::api::ServerKind::Icecast;
    profile.host = server.host();
    profile.port = server.port();
    profile.mount = "/ice";
    profile.format = "mp3";
    profile.bitrate = 128;
    state.profiles = {profile};
    ASSERT_TRUE(korvale::state::PersistedState::write(data_dir(), korvale::json::to_text(state)));
    const korvale::secrets::SecretsFile secrets(data_dir());
    // The password is stored under a key made from the profile's id, so "p1" here must be the id
    // given to the profile above.
    ASSERT_TRUE(secrets.write({{korvale::secrets::SecretStore::profile_password_key("p1"),
                                server.options().source_password}},
                              secrets.read()));
  }

  // Tries the lock without waiting, so a running program gives false instead of blocking the test.
  // A lock file that cannot be opened, as before the first start, counts as free. Closing the
  // descriptor gives up a lock taken here.
  bool lock_free() const {
    const auto path = data_dir() / "core.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  static korvale::testkit::XvfbDisplay* display_;
  static korvale::testkit::DbusBus* bus_;
  korvale::testkit::TempDir home_;
  std::vector<pid_t> running_;
};
korvale::testkit::XvfbDisplay* ProgramTest::display_ = nullptr;
korvale::testkit::DbusBus* ProgramTest::bus_ = nullptr;

TEST_F(ProgramTest, OpensTheWindowAndEndsCleanlyOnSigterm) {
  const pid_t pid = launch();
  ASSERT_TRUE(started()) << log();
  ASSERT_TRUE(eventually([&] { return mapped(); }, 60s)) << window_info().value_or("no window");
  const std::string info = *window_info();
  EXPECT_NE(info.find("Width: 480"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 720"), std::string::npos) << info;
  EXPECT_FALSE(lock_free());
  EXPECT_TRUE(logged("usage stats: available=false consent=None")) << log();
  EXPECT_TRUE(logged("release check: off")) << log();

  // The window maps before its page has drawn: the picture is taken once the page shows more
  // than its background (or after the wait, as it is then).
  const std::string screenshot = std::string(KORVALE_BUILD_DIR) + "/korvale-window.png";
  (void)eventually(
      [&] {
        // The "%k" format prints the number of different colours, and more than 16 is taken as a
        // drawn page. The outcome of the wait is discarded, so a page that stays plain does not
        // fail the test.
        capture({"/usr/bin/import", "-window", "root", screenshot}, env());
        const auto colours = capture({"/usr/bin/identify", "-format", "%k", screenshot}, env());
        return colours && std::atoi(colours->c_str()) > 16;
      },
      30s, 250ms);

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_TRUE(lock_free());
  const std::string text = log();
  // A missing "quit requested" gives npos, the largest value, and so fails this comparison.
  EXPECT_LT(text.find("quit requested"), text.find("shutting down the core")) << text;
  // The version is written out in the pattern, so a change of the version in the start-up line
  // needs a change here too. The backend address and the folders follow from env().
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(\n?\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[app\] Korvale Dudezodazoz 0\.4\.0 \(unknown\) starting: backend=http://127\.0\.0\.1:9 os="[^"]+" device="[^"]+" data_dir=\S+/config/com\.korvale\.broadcaster log_dir=\S+/state/com\.korvale\.broadcaster/logs dev_inputs=false extra_ca=none crash_reports=false\n)")))
      << text;
  // Masking with perms::all keeps the nine permission bits, which must be 0700: the log folder is
  // open to its owner alone.
  EXPECT_EQ(std::filesystem::status(home_ / "state/com.korvale.broadcaster/logs").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(ProgramTest, OnlyTheExactMinimizedArgumentStartsHidden) {
  // A tray host has to be present for the hidden case: without one, a minimised start brings the
  // window up after a while, as MinimisedWithoutAHostTheWindowComesAfterTheGrace shows.
  auto watcher = korvale::testkit::FakeWatcher::start(bus_->address(), true);
  ASSERT_TRUE(watcher) << watcher.error();
  struct Case {
    std::string arg;
    bool shown;
  };
  for (const auto& c :
       {Case{"--minimized", false}, Case{"--Minimized", true}, Case{"--minimized=1", true}}) {
    const pid_t pid = launch({c.arg});
    ASSERT_TRUE(started()) << c.arg << log();
    if (c.shown) {
      EXPECT_TRUE(eventually([&] { return mapped(); }, 60s)) << c.arg;
    } else {
      EXPECT_FALSE(mapped()) << c.arg;
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0) << c.arg;
    // Without this, started() would find the previous round's line and the next round would check
    // a program that is still starting.
    std::filesystem::remove(home_ / "state/com.korvale.broadcaster/logs/broadcaster.log");
  }
}

TEST_F(ProgramTest, SecondLaunchShowsTheFirstWindowAndEnds) {
  auto watcher = korvale::testkit::FakeWatcher::start(bus_->address(), true);
  ASSERT_TRUE(watcher) << watcher.error();
  const pid_t first = launch({"--minimized"});
  ASSERT_TRUE(started()) << log();
  EXPECT_FALSE(mapped());
  const pid_t second = launch();
  // The second process ends by itself with status 0, and it is the first one's window that then
  // appears.
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_TRUE(eventually([&] { return mapped(); }, 60s));
  const std::string text = log();
  // The first and the last match are at the same place, so the text occurs once although two
  // processes used the same log folder.
  EXPECT_EQ(text.find("starting: "), text.rfind("starting: ")) << "a second start-up line";
  ::kill(first, SIGINT);
  EXPECT_EQ(wait_exit(first), 0);
}

// Put on air through the engine's mailbox (no window command), the program streams its PulseAudio
// input to icecast2; SIGTERM shuts the engine down before the exit: the mount goes, the lock is
// free.
TEST_F(ProgramTest, SigtermOnAirEndsTheBroadcastAndExitsCleanly) {
  korvale::testkit::IcecastServer icecast;
  const auto served = icecast.start();
  ASSERT_TRUE(served) << served.error();
  auto pulse = korvale::testkit::PulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error();
  const auto source = (*pulse)->add_pipe_source("studio-mic", "Studio Mic");
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE((*pulse)->set_default_source("studio-mic"));
  // Feeds the tone into the pipe source's fifo; declared here, it goes on until the test ends and
  // so covers the listening below.
  ToneFeeder tone(source->fifo);

  // A standalone profile of that server, saved on the program's data directory by an engine of
  // the test's own; the password stays in the directory's secrets file.
  std::filesystem::create_directories(data_dir());
  // create_directories() leaves the mode to the process's umask; this and the next line narrow
  // both folders to their owner.
  std::filesystem::permissions(home_ / "config", std::filesystem::perms::owner_all);
  std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all);
  {
    // The block makes sure this engine is shut down and destroyed before the program is launched
    // on the same data directory, where the two would otherwise compete for core.lock.
    auto engine = korvale::engine::Dudezodazoz::start(korvale::testkit::engine_options(data_dir()),
                                                      korvale::testkit::on_air_deps());
    ASSERT_TRUE(engine) << korvale::api::to_string(engine.error());
    ASSERT_TRUE(engine->set_mode(korvale::api::Mode::Standalone));
    const auto saved = engine->save_profile({.name = "ice",
                                             .host = icecast.host(),
                                             .port = icecast.port(),
                                             .mount = "/ice",
                                             .bitrate = 128},
                                            icecast.options().source_password);
    ASSERT_TRUE(saved) << korvale::api::to_string(saved.error());
    engine->shutdown();
  }

  auto environment = env();
  std::erase_if(environment, [](const std::string& e) { return e.starts_with("PULSE_SERVER="); });
  environment.push_back("PULSE_SERVER=" + (*pulse)->server());
  const pid_t pid = launch({"--minimized"}, environment);
  ASSERT_TRUE(started()) << log();
  const auto on_air = korvale::control::send(
      data_dir(), korvale::control::ControlCommand{korvale::control::ControlCommand::GoOnAir{}},
      120s);
  ASSERT_TRUE(on_air) << korvale::json::to_text(on_air.error());
  // Two separate checks: the result itself says whether an answer came back through the mailbox,
  // its ok field whether the engine carried the command out.
  ASSERT_TRUE(on_air->ok) << korvale::json::to_text(*on_air) << log();
  ASSERT_TRUE(icecast.wait_for_mount("/ice", true, 90s)) << icecast.log_text() << log();
  // At 128 kbit/s a second of sound is 16,000 bytes, so 96,000 bytes are about 6 s of the stream.
  const auto heard = icecast.listen("/ice", 96'000);
  ASSERT_TRUE(heard) << icecast.log_text();
  korvale::testkit::expect_tone(*heard, 128);

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_TRUE(icecast.wait_for_mount("/ice", false, 30s)) << icecast.log_text();
  EXPECT_TRUE(lock_free());
  const std::string text = log();
  EXPECT_LT(text.find("quit requested"), text.find("shutting down the core")) << text;
  EXPECT_LT(text.find("shutting down the core"), text.find("core shutting down")) << text;
  // This check completes the two comparisons above. As npos is the largest value, they would also
  // hold with the last line missing; once it is found, the other two lines must have been found
  // before it.
  EXPECT_NE(text.find("core shutting down"), std::string::npos) << text;
}

// A standalone data directory linked to the dashboard before: the program's link reports at once
// and at the dashboard's interval, to the dashboard beside the service at the backend's address,
// and its token is in no log.
TEST_F(ProgramTest, ALinkedDataDirectoryReportsToTheDashboard) {
  const std::string token = "tok-smoke-5b1e0c9d";
  auto service = korvale::testkit::FakeService::start();
  // The dashboard is attached to the fake service, so one address, given as the backend's below,
  // leads to both.
  auto dashboard = korvale::testkit::FakeDashboard::start_on(*service);
  dashboard->accept_token(token);
  dashboard->set_next_heartbeat(2);
  std::filesystem::create_directories(data_dir());
  std::filesystem::permissions(home_ / "config", std::filesystem::perms::owner_all);
  std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all);
  // Standalone, the mode the link reports in.
  korvale::state::PersistedState state;
  state.mode = korvale::api::Mode::Standalone;
  ASSERT_TRUE(korvale::state::PersistedState::write(data_dir(), korvale::json::to_text(state)));
  korvale::cloud::LinkFile linked;
  linked.state = korvale::cloud::Persisted::linked;
  linked.device_id = "dev-smoke";
  linked.email = "dj@example.com";
  linked.linked_at = "2026-01-02T12:00:00Z";
  ASSERT_TRUE(korvale::cloud::StateFile(data_dir()).save(linked));
  // The token is stored apart from the link file written above; the program needs both to report
  // as a linked device.
  ASSERT_TRUE(korvale::cloud::TokenStore::open(data_dir(), true, nullptr).set(token));

  auto environment = env();
  std::erase_if(environment,
                [](const std::string& e) { return e.starts_with("KORVALE_BACKEND_URL="); });
  environment.push_back("KORVALE_BACKEND_URL=" + service->url());
  const pid_t pid = launch({"--minimized"}, environment);
  ASSERT_TRUE(started()) << log();
  // The first heartbeat comes at the start, and a second shows that the link goes on at the
  // interval the dashboard set.
  ASSERT_TRUE(eventually([&] { return dashboard->requests("heartbeat/").size() >= 2; }, 90s))
      << log();
  for (const auto& beat : dashboard->requests("heartbeat/")) {
    EXPECT_EQ(beat.header("authorization"), "Bearer " + token);
    EXPECT_NE(beat.body.find(R"("role":"standby")"), std::string::npos) << beat.body;
  }
  // The stored link was taken up as it is; no new linking was begun.
  EXPECT_TRUE(dashboard->requests("link/start/").empty());

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
  // Checked after the exit, so lines written during the shutdown are searched too.
  EXPECT_EQ(log().find(token), std::string::npos) << log();
  EXPECT_EQ(read_all(home_ / "stderr").find(token), std::string::npos);
}

TEST_F(ProgramTest, WithoutABusItStillRuns) {
  const pid_t pid = launch({}, env(true, false));
  ASSERT_TRUE(started()) << log();
  EXPECT_TRUE(logged("no session bus"));
  EXPECT_TRUE(eventually([&] { return mapped(); }, 60s));
  ::kill(pid, SIGHUP);
  // SIGHUP ends the program like SIGTERM and SIGINT do in the other tests: with status 0 and the
  // lock released.
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_TRUE(lock_free());
}

TEST_F(ProgramTest, WithoutADisplayItEndsWith101AndNoEngine) {
  const pid_t pid = launch({}, env(false, true));
  EXPECT_EQ(wait_exit(pid), 101);
  EXPECT_NE(read_all(home_ / "stderr").find("error while building the Korvale Dudezodazoz: "),
            std::string::npos);
  // The lock file would be there had an engine started on this directory.
  EXPECT_FALSE(std::filesystem::exists(home_ / "config/com.korvale.broadcaster/core.lock"));
}

TEST_F(ProgramTest, ALogFolderThatCannotBeMadeEndsTheStartNonZero) {
  // An ordinary file in the folder's place makes creating anything below it fail, even for root,
  // whom a missing write permission would not stop.
  korvale::testkit::write_file(home_ / "state", "a file where the folder would go");
  const pid_t pid = launch();
  const auto status = wait_exit(pid);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(read_all(home_ / "stderr").find("cannot create the log folder"), std::string::npos)
      << read_all(home_ / "stderr");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "core.lock"));
}

// The display connection lost, to a kill of the program's client (what a desktop offers for a
// stuck window) or to the X server going away: the loss is logged and the engine shut down as a
// quit does, its final save included, before the process ends non-zero.
TEST_F(ProgramTest, ALostDisplayShutsTheEngineDownBeforeTheEnd) {
  for (const bool server_gone : {false, true}) {
    SCOPED_TRACE(server_gone ? "server gone" : "client killed");
    std::filesystem::remove(home_ / "state/com.korvale.broadcaster/logs/broadcaster.log");
    auto own_display = korvale::testkit::XvfbDisplay::start();
    ASSERT_TRUE(own_display) << own_display.error();
    // The private display is used only when the server is to go away, because stopping the suite's
    // would break later tests. The killed-client round runs on the suite's display, which is also
    // where window_info() looks.
    const std::string name = server_gone ? (*own_display)->name() : display_->name();
    auto environment = env();
    if (server_gone) {
      std::erase_if(environment, [](const std::string& e) { return e.starts_with("DISPLAY="); });
      environment.push_back("DISPLAY=" + name);
    }
    const pid_t pid = launch({}, environment);
    ASSERT_TRUE(started()) << log();
    // What the engine saved so far goes: only its final save brings the file back.
    std::filesystem::remove(data_dir() / "state.json");
    if (server_gone) {
      // Destroying the object stops the X server while the program is connected to it.
      own_display->reset();
    } else {
      ASSERT_TRUE(eventually([&] { return mapped(); }, 60s));
      std::smatch id;
      const std::string info = window_info().value_or("");
      ASSERT_TRUE(std::regex_search(info, id, std::regex(R"(Window id: (0x[0-9a-f]+))"))) << info;
      // xdotool's windowkill has the X server cut the connection of the client that owns the
      // window. The program sees no close request, only the lost connection, and the server lives
      // on.
      ASSERT_TRUE(capture({"/usr/bin/xdotool", "windowkill", id[1].str()}, env()));
    }
    EXPECT_EQ(wait_exit(pid), 1);
    const std::string text = log();
    const auto lost = text.find(lost_line(name));
    ASSERT_NE(lost, std::string::npos) << text;
    EXPECT_LT(lost, text.find("shutting down the core")) << text;
    // The search starts at the lost line, so only a shutdown logged after the loss counts.
    EXPECT_NE(text.find("core shutting down", lost), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "state.json"));
    EXPECT_TRUE(lock_free());
  }
}

// A quit or a lost display while the engine's start has not yet handed its engine over (held
// there by the test switch until the exit has begun): the exit waits for the start, and the
// engine still stops and saves before the process ends.
TEST_F(ProgramTest, AnExitWhileTheEngineStartsWaitsForItAndItsFinalSave) {
  struct Case {
    std::string name;
    bool display_lost;
    int status;
  };
  for (const auto& c : {Case{"display lost", true, 1}, Case{"quit", false, 0}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_ / "state/com.korvale.broadcaster/logs/broadcaster.log");
    auto own_display = korvale::testkit::XvfbDisplay::start();
    ASSERT_TRUE(own_display) << own_display.error();
    const std::string name = (*own_display)->name();
    auto environment = env();
    std::erase_if(environment, [](const std::string& e) { return e.starts_with("DISPLAY="); });
    environment.push_back("DISPLAY=" + name);
    environment.push_back("KORVALE_TEST_AUTOMATION=1");
    environment.push_back("KORVALE_TEST_HOLD_CORE_START=1");
    const pid_t pid = launch({"--automation"}, environment);
    // Waits for the hold message and not for started(), since the engine's start has not finished
    // at this point and the exit has to begin before it does.
    ASSERT_TRUE(eventually([&] { return logged("core start: holding the engine"); }, 60s)) << log();
    // With the file gone, finding it again after the exit proves a save that happened after this
    // point.
    std::filesystem::remove(data_dir() / "state.json");
    if (c.display_lost) {
      own_display->reset();
    } else {
      ::kill(pid, SIGTERM);
    }
    EXPECT_EQ(wait_exit(pid), c.status);
    const std::string text = log();
    // The exit begins with a different line in each case: the lost connection, or the quit that
    // SIGTERM asks for. Both must be followed by the engine's shutdown.
    const auto exit = text.find(c.display_lost ? lost_line(name) : "quit requested");
    ASSERT_NE(exit, std::string::npos) << text;
    EXPECT_NE(text.find("core shutting down", exit), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "state.json")) << text;
    EXPECT_TRUE(lock_free());
  }
}

// Under Wayland GDK ends the process itself when the compositor goes away; the program catches
// GDK's report of it first and, on air, ends as on a lost X display: the line, the engine's
// shutdown with its final save, the lock released, exit 1.
TEST_F(ProgramTest, ALostWaylandDisplayShutsTheEngineDownBeforeTheEnd) {
  korvale::testkit::IcecastServer server;
  const auto up = server.start();
  ASSERT_TRUE(up) << up.error();
  ASSERT_NO_FATAL_FAILURE(standalone_on_tone(server));
  auto weston = korvale::testkit::WestonDisplay::start();
  ASSERT_TRUE(weston) << weston.error();
  const std::string name = (*weston)->name();

  // DISPLAY is left out and GDK_BACKEND replaced, so the program cannot fall back to the suite's X
  // server. The socket is looked up by its name inside weston's own runtime folder.
  auto environment = env(false);
  std::erase_if(environment, [](const std::string& e) { return e.starts_with("GDK_BACKEND="); });
  environment.insert(environment.end(), {"GDK_BACKEND=wayland", "WAYLAND_DISPLAY=" + name,
                                         "XDG_RUNTIME_DIR=" + (*weston)->runtime_dir().string(),
                                         "KORVALE_BROADCASTER_DEV_INPUTS=1"});
  const pid_t pid = launch({}, environment);
  ASSERT_TRUE(started()) << log() << read_all(home_ / "stderr");
  const auto on_air = korvale::control::send(
      data_dir(), korvale::control::ControlCommand{korvale::control::ControlCommand::GoOnAir{}},
      120s);
  ASSERT_TRUE(on_air) << korvale::json::to_text(on_air.error());
  ASSERT_TRUE(on_air->ok) << korvale::json::to_text(*on_air) << log();
  ASSERT_TRUE(server.wait_for_mount("/ice", true, 90s)) << server.log_text() << log();

  std::filesystem::remove(data_dir() / "state.json");
  // Read before the reset destroys the compositor object, for use in the failure message below.
  const std::string compositor_log = (*weston)->log_text();
  weston->reset();
  EXPECT_EQ(wait_exit(pid), 1);
  const std::string text = log();
  const auto lost = text.find(lost_line(name));
  ASSERT_NE(lost, std::string::npos) << text << read_all(home_ / "stderr") << compositor_log;
  EXPECT_LT(lost, text.find("shutting down the core")) << text;
  EXPECT_NE(text.find("core shutting down", lost), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "state.json")) << text;
  EXPECT_TRUE(lock_free());
  // The process has already ended here, but the server may take a moment to drop the mount, so
  // this waits as well.
  EXPECT_TRUE(server.wait_for_mount("/ice", false, 30s)) << server.log_text();
}

// The program's top-level window, asked to close the way a window manager does, and the
// requests to iconify it that reach the root window. Without a window manager nothing else
// tells a minimised window from a shown one.
class XClient {
 public:
  explicit XClient(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
    // XIconifyWindow sends its request as an event to the root window, and this mask lets the
    // client receive it. Events are not delivered for the time before the selection, so the object
    // must exist before the window is asked to close.
    if (x_) XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
  }
  ~XClient() {
    if (x_) XCloseDisplay(x_);
  }
  bool open() const { return x_ != nullptr; }

  // Sends the WM_DELETE_WINDOW message, which leaves the window in place and lets the program
  // decide what closing means. XFlush is needed because Xlib would otherwise keep the event in its
  // buffer.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, w, False, NoEventMask, &e);
    XFlush(x_);
  }
  // Counts the iconify requests for the window received so far.
  int iconify_requests(Window w) {
    const Atom change_state = XInternAtom(x_, "WM_CHANGE_STATE", False);
    // XNextEvent blocks on an empty queue, so XPending is asked first. Reading removes the events,
    // which is why the count is kept in a member: repeated polling gives the running total, and
    // requests for other windows are dropped.
    while (XPending(x_) > 0) {
      XEvent e;
      XNextEvent(x_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == change_state &&
          e.xclient.window == w && e.xclient.data.l[0] == IconicState) {
        ++iconified_;
      }
    }
    return iconified_;
  }

 private:
  Display* x_;
  int iconified_ = 0;
};

// The tray and the window's hiding to it, with a stand-in watcher on the suite's bus.
class TrayProgramTest : public ProgramTest {
 protected:
  std::optional<Window> window_id() const {
    auto info = window_info();
    std::smatch m;
    if (!info || !std::regex_search(*info, m, std::regex(R"(Window id: (0x[0-9a-f]+))"))) {
      return std::nullopt;
    }
    // Base 16 accepts the "0x" in front: "0x400003" becomes 4194307.
    return static_cast<Window>(std::stoul(m[1].str(), nullptr, 16));
  }
  bool unmapped() const {
    auto info = window_info();
    return info && info->find("Map State: IsUnMapped") != std::string::npos;
  }
};

TEST_F(TrayProgramTest, TheIconShowsTheStateAndItsMenuShowsAndQuits) {
  auto watcher = korvale::testkit::FakeWatcher::start(bus_->address(), true);
  ASSERT_TRUE(watcher) << watcher.error();
  const pid_t pid = launch({"--minimized"});
  ASSERT_TRUE(eventually([&] { return !(*watcher)->items().empty(); }, 60s)) << log();
  // Takes the item registered last, after the wait above has made sure that the list is not empty.
  auto item = korvale::testkit::ItemClient::connect(bus_->address(), (*watcher)->items().back());
  ASSERT_TRUE(item) << item.error();
  const auto& c = **item;
  EXPECT_TRUE(eventually([&] { return c.text("Status") == "Active"; }, 60s));
  EXPECT_TRUE(eventually([&] { return c.text("IconName") == "korvale-standby"; }, 60s));
  ASSERT_TRUE(started()) << log();
  // Nothing listens at the service: logged out, whatever the engine published first.
  EXPECT_TRUE(eventually(
      [&] { return c.text("Title") == "Korvale Dudezodazoz \u00b7 Not logged in"; }, 60s));
  EXPECT_TRUE(eventually([&] { return logged("tray: created=true host_available=true"); }, 60s));
  // With a host showing the icon, the minimised start stays hidden until "Show" is clicked below.
  EXPECT_FALSE(mapped());

  ASSERT_TRUE(c.click("Show"));
  EXPECT_TRUE(eventually([&] { return mapped(); }, 60s));
  ASSERT_TRUE(c.click("Quit"));
  EXPECT_EQ(wait_exit(pid), 0);
  EXPECT_TRUE(logged("quit requested"));
}

TEST_F(TrayProgramTest, MinimisedWithoutAHostTheWindowComesAfterTheGrace) {
  const pid_t pid = launch({"--minimized"});
  // The icon is created even though no host shows it; the window then appears by itself, so the
  // program stays within reach.
  EXPECT_TRUE(eventually([&] { return logged("tray: created=true host_available=false"); }, 60s))
      << log();
  EXPECT_TRUE(eventually([&] { return mapped(); }, 60s));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(TrayProgramTest, CloseHidesOnlyWhileAHostShowsTheIcon) {
  XClient x(display_->name());
  ASSERT_TRUE(x.open());
  const pid_t pid = launch();
  ASSERT_TRUE(eventually([&] { return mapped(); }, 60s)) << log();
  ASSERT_TRUE(eventually([&] { return logged("host_available=false"); }, 60s));
  // The id is taken once and used to the end, which relies on hiding and showing keeping the same
  // window.
  const Window w = *window_id();
  x.close(w);
  // Without a host to show the icon, closing must only minimise: a hidden window could not be
  // brought back from the tray.
  EXPECT_TRUE(eventually([&] { return x.iconify_requests(w) == 1; }, 60s)) << "minimised";

  auto watcher = korvale::testkit::FakeWatcher::start(bus_->address(), true);
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE(eventually([&] { return logged("tray: created=true host_available=true"); }, 60s));
  x.close(w);
  EXPECT_TRUE(eventually([&] { return unmapped(); }, 60s)) << "hidden";

  watcher->reset();
  // The log already has a "false" from before the watcher came, so finding one proves nothing. The
  // last "false" must stand after the first "true".
  ASSERT_TRUE(eventually(
      [&] { return log().rfind("host_available=false") > log().find("host_available=true"); },
      60s));
  EXPECT_EQ(wait_exit(launch()), 0);  // a second launch brings the window back
  ASSERT_TRUE(eventually([&] { return mapped(); }, 60s));
  x.close(w);
  // The count is cumulative: one request from the first close and one from this. The close in
  // between hid the window and added none.
  EXPECT_TRUE(eventually([&] { return x.iconify_requests(w) == 2; }, 60s)) << "minimised";
  // The window stays viewable because no window manager runs here to act on the request to iconify
  // it.
  EXPECT_TRUE(mapped());
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(TrayProgramTest, GoOnAirFromTheMenuSendsTheToneAndFlipsTheIcon) {
  korvale::testkit::IcecastServer server;
  auto up = server.start();
  ASSERT_TRUE(up) << up.error();
  ASSERT_NO_FATAL_FAILURE(standalone_on_tone(server));

  auto watcher = korvale::testkit::FakeWatcher::start(bus_->address(), true);
  ASSERT_TRUE(watcher) << watcher.error();
  auto environment = env();
  environment.push_back("KORVALE_BROADCASTER_DEV_INPUTS=1");
  const pid_t pid = launch({"--minimized"}, environment);
  ASSERT_TRUE(eventually([&] { return !(*watcher)->items().empty(); }, 60s)) << log();
  auto item = korvale::testkit::ItemClient::connect(bus_->address(), (*watcher)->items().back());
  ASSERT_TRUE(item) << item.error();
  const auto& c = **item;
  ASSERT_TRUE(started()) << log();
  // The entry can exist before going on air is possible, so the wait is for it to be enabled and
  // not just present.
  ASSERT_TRUE(eventually(
      [&] {
        auto toggle = c.entry("Go on air");
        return toggle && toggle->enabled;
      },
      60s))
      << log();
  // Checked before the click, so the later "korvale-on-air" is a real change.
  EXPECT_EQ(c.text("IconName"), "korvale-standby");

  ASSERT_TRUE(c.click("Go on air"));
  ASSERT_TRUE(server.wait_for_mount("/ice", true, 60s)) << log() << server.log_text();
  // 128 * 1000 / 8 is 16,000 bytes a second at the profile's bitrate; times 3 asks for 48,000
  // bytes, about three seconds of sound.
  const auto received = server.listen("/ice", 128 * 1000 / 8 * 3);
  ASSERT_TRUE(received);
  korvale::testkit::expect_tone(*received, 128);
  EXPECT_TRUE(eventually([&] { return c.text("IconName") == "korvale-on-air"; }, 60s));
  EXPECT_TRUE(
      eventually([&] { return c.text("Title") == "Korvale Dudezodazoz \u00b7 On air"; }, 60s));
  // While on air the menu offers "Stop"; the wait allows for the menu being updated after the
  // stream has begun.
  EXPECT_TRUE(eventually([&] { return c.entry("Stop").has_value(); }, 60s));
  EXPECT_TRUE(logged("go on air requested from the tray"));
  EXPECT_FALSE(mapped()) << "the tray went on air without the window";

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

}  // namespace
