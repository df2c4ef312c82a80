#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "testing/app/app_driver.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/eventually.hpp"
#include "testing/files.hpp"
#include "testing/signing/signing_key.hpp"
#include "testing/tcp/connect_proxy.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls/test_ca.hpp"
#include "testing/tls/tls_server.hpp"
#include "testing/xvfb/xvfb_display.hpp"

namespace {

namespace fs = std::filesystem;
using korvale::json::Value;
using korvale::testkit::eventually;
using korvale::testkit::Script;
using korvale::testkit::Step;
using korvale::testkit::webdriver::AppDriver;
using korvale::testkit::webdriver::AppPlace;
using korvale::testkit::webdriver::Session;
using namespace std::chrono_literals;

constexpr std::string_view kUpdateHost = KORVALE_UPDATE_HOST;
constexpr std::string_view kBuiltinKey = KORVALE_UPDATE_PUBKEY;

// The file's bytes in one read (the program is large), or none when it cannot be read.
std::string read_all(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  std::ifstream in(p, std::ios::binary);
  if (ec || !in) return {};
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The host as a CONNECT request names it.
std::string update_authority() {
  std::string host(kUpdateHost);
  return host.find(':') == std::string::npos ? host + ":443" : host;
}
std::string update_host_name() {
  const std::string host(kUpdateHost);
  return host.substr(0, host.find(':'));
}

// The program's bytes with every copy of the built-in update key replaced by `key`: the key is
// compiled in, and the copy under test must trust the test's own signatures. How many copies
// were replaced.
std::size_t swap_update_key(std::string& program, std::string_view key) {
  std::size_t replaced = 0;
  for (auto at = program.find(kBuiltinKey); at != std::string::npos;
       at = program.find(kBuiltinKey, at + key.size())) {
    program.replace(at, kBuiltinKey.size(), key);
    ++replaced;
  }
  return replaced;
}

std::string http_reply(std::string_view type, std::string_view body) {
  std::ostringstream out;
  out << "HTTP/1.1 200 OK\r\nContent-Type: " << type << "\r\nContent-Length: " << body.size()
      << "\r\nConnection: close\r\n\r\n"
      << body;
  return out.str();
}

// One exchange of the update host: the request's head read, the reply written, the end.
Script serve(std::string reply) { return {Step::read_head(), Step::write(std::move(reply))}; }

std::string manifest(std::string_view signature) {
  std::ostringstream out;
  out << R"({"version":"0.5.0","notes":"the new version","pub_date":"2025-03-01T09:05:00Z",)"
      << R"("platforms":{"linux-x86_64":{"url":"https://)" << kUpdateHost
      << R"(/broadcaster/korvale-0.5.0","signature":")" << signature << R"("}}})";
  return out.str();
}

// The pids of the processes whose program lies in `dir` (a replaced one too, as "... (deleted)").
std::set<pid_t> processes_from(const fs::path& dir) {
  std::set<pid_t> found;
  const std::string prefix = dir.string() + "/";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const auto exe = fs::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && exe.string().starts_with(prefix)) found.insert(std::stoi(name));
  }
  return found;
}

// The pids that hold a lock on the file (from /proc/locks, by inode).
std::set<pid_t> lock_holders(const fs::path& file) {
  std::set<pid_t> holders;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return holders;
  const std::string inode = ":" + std::to_string(st.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // "1: FLOCK ADVISORY WRITE <pid> <maj:min:inode> 0 EOF"; waiters carry "->" and hold nothing.
    if (f.size() < 6 || f[1] == "->") continue;
    if (f[5].ends_with(inode)) holders.insert(std::stoi(f[4]));
  }
  return holders;
}

// A copy of the program in a folder of its own (a self-contained install the user may replace),
// under a private X server and session bus, whose update host is a scripted TLS server reached
// only through a CONNECT proxy.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = korvale::testkit::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    auto bus = korvale::testkit::DbusBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);

    std::string bytes = read_all(KORVALE_PROGRAM);
    ASSERT_FALSE(bytes.empty());
    const std::string key = key_.public_key();
    ASSERT_EQ(key.size(), kBuiltinKey.size());
    ASSERT_GE(swap_update_key(bytes, key), 1u) << "the built-in update key is not in the program";
    program_bytes_ = bytes;
    korvale::testkit::write_file(program(), bytes);
    fs::permissions(program(), fs::perms(0755));
    ca_.write_cert(home_ / "ca.pem");
    package_ = read_all(KORVALE_NEW_VERSION_PROBE);
    ASSERT_FALSE(package_.empty());
  }

  void TearDown() override {
    // The new version first: it is no longer the driver's browser, and holds the lock.
    if (const auto note = data_dir() / "new-version-probe"; fs::exists(note)) {
      const pid_t pid = std::stoi(read_all(note));
      if (pid > 0) ::kill(pid, SIGTERM);
    }
    app_.reset();
    bus_.reset();
    display_.reset();
  }

  // As the kernel names it (the temporary folder may lie behind a link).
  fs::path folder() const { return fs::canonical(install_.path()); }
  fs::path program() const { return folder() / "korvale"; }
  fs::path data_dir() const { return home_ / "config/com.korvale.broadcaster"; }
  AppPlace place() const { return {display_->name(), bus_->address(), home_.path()}; }
  std::string log() const {
    return read_all(home_ / "state/com.korvale.broadcaster/logs/broadcaster.log");
  }

  std::vector<std::string> environment(const korvale::testkit::ConnectProxy& proxy) const {
    return {"https_proxy=" + proxy.url(),
            "KORVALE_BROADCASTER_EXTRA_CA=" + (home_ / "ca.pem").string(),
            "KORVALE_BROADCASTER_RELEASE_URL=off", "KORVALE_BROADCASTER_USAGE_STATS=off"};
  }

  // The program started and its page ready, once more on a bus of its own when the driver lost
  // the session it had just made (as the first-screen test does).
  void start(const std::vector<std::string>& env) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0) {
        std::cerr << "the driver lost its session; starting again\n";
        app_.reset();
        auto bus = korvale::testkit::DbusBus::start();
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(*bus);
      }
      auto app = AppDriver::start(program().string(), place(), env);
      ASSERT_TRUE(app) << app.error() << "\n" << read_all(home_ / "webdriver.log") << log();
      app_ = std::move(*app);
      auto title = app_->session().wait_for("header.app-header .app-title", 120s);
      if (title) break;
      ASSERT_NE(title.error().find("invalid session id"), std::string::npos)
          << title.error() << "\n"
          << log();
      ASSERT_EQ(attempt, 0) << title.error();
    }
    ASSERT_TRUE(eventually([&] { return log().find("core started") != std::string::npos; }, 120s))
        << log();
    auto limits = Value::empty_object();
    limits.object.emplace_back("script", Value::from_uint(180'000));
    auto set = app_->session().command("POST", "/timeouts", limits);
    ASSERT_TRUE(set) << set.error();
  }

  struct Answer {
    bool ok = false;
    std::string text;  // the command's JSON result, or its error text
  };
  // A window command through the page's bridge, as the front end calls it; `arguments` is the
  // JSON text of its argument object.
  Answer call(const std::string& command, const std::string& arguments = "{}") {
    auto args = Value::empty_array();
    args.array.push_back(Value::from_string(command));
    args.array.push_back(Value::from_string(arguments));
    auto value = app_->session().execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: arguments[0], args: "
        "JSON.parse(arguments[1])})).then("
        "  (value) => done({ok: true, text: String(value)}),"
        "  (reason) => done({ok: false, text: String(reason instanceof Error ? reason.message : "
        "reason)}));",
        args);
    EXPECT_TRUE(value) << command << ": " << value.error() << "\n" << log();
    if (!value) return {};
    const Value* ok = value->find("ok");
    const Value* text = value->find("text");
    return {ok && ok->kind == Value::Kind::boolean && ok->boolean, text ? text->string : ""};
  }

  korvale::testkit::TempDir install_;
  korvale::testkit::TempDir home_;
  korvale::testkit::SigningKey key_;
  korvale::testkit::TestCa ca_;
  std::unique_ptr<korvale::testkit::XvfbDisplay> display_;
  std::unique_ptr<korvale::testkit::DbusBus> bus_;
  std::unique_ptr<AppDriver> app_;
  std::string program_bytes_;
  std::string package_;
};

// A package signed for another version than the one announced is refused and changes nothing;
// the right one replaces the program, which ends its engine and starts again as the new version:
// one process from the install folder is left, and it holds "core.lock".
TEST_F(SelfUpdate, TheCopyReplacesItselfAndRestartsAsTheNewVersion) {
  const std::string other_version = key_.sign(package_, "timestamp:1740819900\tversion:0.6.0");
  const std::string this_version = key_.sign(package_, "timestamp:1740819900\tversion:0.5.0");
  const std::string json = "application/json";
  const std::string octets = "application/octet-stream";
  auto host = korvale::testkit::tls_server(
      ca_.issue({update_host_name()}),
      {serve(http_reply(json, manifest(other_version))), serve(http_reply(octets, package_)),
       serve(http_reply(json, manifest(this_version))), serve(http_reply(octets, package_))});
  korvale::testkit::ConnectProxy proxy({{update_authority(), host->port()}});
  ASSERT_NO_FATAL_FAILURE(start(environment(proxy)));

  auto found = call("check_update");
  ASSERT_TRUE(found.ok) << found.text << "\n" << log();
  EXPECT_NE(found.text.find(R"("version":"0.5.0")"), std::string::npos) << found.text;
  auto refused = call("install_update");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("update_download_failed"), std::string::npos) << refused.text;
  EXPECT_NE(refused.text.find("signed for version 0.6.0 but the update endpoint announced version "
                              "0.5.0"),
            std::string::npos)
      << refused.text;
  EXPECT_EQ(read_all(program()), program_bytes_) << "the refused package was installed";
  EXPECT_EQ(log().find("installing update"), std::string::npos) << log();

  found = call("check_update");
  ASSERT_TRUE(found.ok) << found.text << "\n" << log();
  // The reply may never come: the program ends while it is on its way.
  auto sent = app_->session().execute(
      "window.__korvaleInstall = 'pending';"
      "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'install_update', "
      "args: {}})).then((v) => { window.__korvaleInstall = String(v); },"
      "  (e) => { window.__korvaleInstall = String(e instanceof Error ? e.message : e); });"
      "return null;",
      Value::empty_array());
  ASSERT_TRUE(sent) << sent.error();

  const auto note = data_dir() / "new-version-probe";
  const bool restarted = eventually([&] { return fs::exists(note); }, 180s, 100ms);
  if (!restarted) {
    auto outcome =
        app_->session().execute("return String(window.__korvaleInstall);", Value::empty_array());
    FAIL() << "the new version did not start; install answered "
           << (outcome ? outcome->string : outcome.error()) << "\n"
           << log();
  }
  const pid_t probe = std::stoi(read_all(note));

  const std::string text = log();
  const auto downloading = text.rfind("downloading update 0.5.0");
  const auto installing = text.find("installing update 0.5.0 (the app restarts)");
  const auto shutting_down = text.find("shutting down the core", installing);
  const auto restarting = text.find("restarting", shutting_down);
  ASSERT_NE(installing, std::string::npos) << text;
  EXPECT_LT(downloading, installing) << text;
  EXPECT_NE(shutting_down, std::string::npos) << text;
  EXPECT_NE(restarting, std::string::npos) << text;
  EXPECT_EQ(text.find("installing update", installing + 1), std::string::npos) << text;

  // The restart reused the process: the one from the install folder is the new version, and no
  // second copy is left.
  EXPECT_EQ(read_all(program()), package_);
  EXPECT_EQ(fs::status(program()).permissions() & fs::perms::all, fs::perms(0755));
  std::set<pid_t> ours;
  EXPECT_TRUE(eventually(
      [&] {
        ours = processes_from(folder());
        return ours == std::set<pid_t>{probe};
      },
      60s, 100ms))
      << "processes from the install folder: " << ours.size();
  EXPECT_EQ(lock_holders(data_dir() / "core.lock"), std::set<pid_t>{probe});
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(probe) + "/exe", ec), program());

  // Every exchange with the update host went through the proxy's tunnel, named as the program
  // names it.
  const auto requests = proxy.requests();
  const std::string connect = "CONNECT " + update_authority() + " HTTP/1.1";
  EXPECT_EQ(std::count(requests.begin(), requests.end(), connect), 4) << requests.size();
  ASSERT_TRUE(host->wait_for_connections(4, 30s));
  for (std::size_t i = 0; i < 4; ++i) {
    const auto record = host->record(i);
    EXPECT_TRUE(record.handshake_ok) << i;
    EXPECT_EQ(record.sni, update_host_name()) << i;
  }
  EXPECT_NE(host->received(3).find("GET /broadcaster/korvale-0.5.0 HTTP/1.1"), std::string::npos)
      << host->received(3);
}

// The installed copy is replaced under the running program (a package manager, or the user):
// the start-at-login entry still names the program's file, not the old one's "(deleted)" name.
TEST_F(SelfUpdate, StartAtLoginAfterTheProgramWasReplacedNamesItsFile) {
  ASSERT_NO_FATAL_FAILURE(
      start({"KORVALE_BROADCASTER_RELEASE_URL=off", "KORVALE_BROADCASTER_USAGE_STATS=off"}));
  const fs::path replacement = folder() / "korvale.new";
  korvale::testkit::write_file(replacement, program_bytes_);
  fs::permissions(replacement, fs::perms(0755));
  fs::rename(replacement, program());
  const auto running = processes_from(folder());
  ASSERT_EQ(running.size(), 1u);
  ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(*running.begin()) + "/exe").string(),
            program().string() + " (deleted)");

  const auto set = call("set_autostart", R"({"enabled":true})");
  ASSERT_TRUE(set.ok) << set.text << "\n" << log();
  const std::string entry = read_all(home_ / "config/autostart/com.korvale.broadcaster.desktop");
  EXPECT_NE(entry.find("\nExec=" + program().string() + " --minimized\n"), std::string::npos)
      << entry;
  EXPECT_EQ(call("get_autostart").text, "true");
}

}  // namespace
