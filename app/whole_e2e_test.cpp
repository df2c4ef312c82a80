#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/secrets/secrets_file.hpp"
#include "core/state/state_file.hpp"
#include "testing/app/app_driver.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/inhibit/logind_mock.hpp"
#include "testing/keyring/gnome_keyring.hpp"
#include "testing/mp3/decode.hpp"
#include "testing/processes.hpp"
#include "testing/pulse/process.hpp"
#include "testing/pulse/pulse_server.hpp"
#include "testing/pulse/tone_feeder.hpp"
#include "testing/sni/fake_watcher.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xvfb/xvfb_display.hpp"

namespace {

using korvale::json::Value;
using korvale::testkit::eventually;
using korvale::testkit::ToneFeeder;
using korvale::testkit::webdriver::AppDriver;
using korvale::testkit::webdriver::AppPlace;
using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

using korvale::testkit::webdriver::Result;
using korvale::testkit::webdriver::Session;

// A step of the flow that must work: its value, or the flow ends with what failed.
template <class T>
T need(Result<T> result, const std::string& what) {
  if (!result) throw std::runtime_error(what + ": " + result.error());
  return std::move(*result);
}
void need(const Result<void>& result, const std::string& what) {
  if (!result) throw std::runtime_error(what + ": " + result.error());
}
void need(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

Value strings(std::initializer_list<std::string> items) {
  auto v = Value::empty_array();
  for (const auto& s : items) v.array.push_back(Value::from_string(s));
  return v;
}

// A listener of a mount over plain HTTP that keeps reading until the server ends the stream.
class StreamListener {
 public:
  StreamListener(std::uint16_t port, std::string mount)
      : thread_([this, port, mount = std::move(mount)] { run(port, mount); }) {}
  ~StreamListener() {
    stop_ = true;
    thread_.join();
  }
  StreamListener(const StreamListener&) = delete;
  StreamListener& operator=(const StreamListener&) = delete;

  // The audio so far (the reply head removed; empty before the head is whole).
  std::string audio() const {
    std::lock_guard lock(mutex_);
    const auto head = got_.find("\r\n\r\n");
    return head == std::string::npos ? std::string() : got_.substr(head + 4);
  }
  bool answered_200() const {
    std::lock_guard lock(mutex_);
    return got_.starts_with("HTTP/1.0 200") || got_.starts_with("HTTP/1.1 200");
  }
  // The server closed the stream.
  bool ended() const { return ended_; }

 private:
  void run(std::uint16_t port, const std::string& mount) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "GET " + mount + " HTTP/1.0\r\n\r\n";
      (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      while (!stop_) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          std::lock_guard lock(mutex_);
          got_.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          break;
        }
      }
    }
    ::close(fd);
    if (!stop_) ended_ = true;
  }

  mutable std::mutex mutex_;
  std::string got_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// What a listener hears of a tone: its length, pitch (from the rising zero crossings of the
// left channel) and peak, the first quarter second left out (the encoder's start).
struct Heard {
  double seconds = 0;
  double hz = 0;
  double peak = 0;
};

Heard hear(const std::string& mp3) {
  const auto decoded = korvale::testkit::decode_mp3(mp3);
  Heard heard;
  if (decoded.rate <= 0 || decoded.channels <= 0) return heard;
  const std::size_t frames = decoded.frames();
  const double rate = static_cast<double>(decoded.rate);
  heard.seconds = static_cast<double>(frames) / rate;
  const auto skip = static_cast<std::size_t>(rate / 4);
  double first = -1, last = -1;
  long crossings = 0;
  bool armed = false;
  for (std::size_t i = skip + 1; i < frames; ++i) {
    const double before = decoded.samples[(i - 1) * decoded.channels];
    const double now = decoded.samples[i * decoded.channels];
    heard.peak = std::max(heard.peak, std::abs(now));
    if (now < -0.02) armed = true;
    if (armed && before < 0 && now >= 0) {
      const double at = static_cast<double>(i - 1) + before / (before - now);
      if (first < 0) first = at;
      last = at;
      ++crossings;
      armed = false;
    }
  }
  if (crossings > 1) heard.hz = static_cast<double>(crossings - 1) / ((last - first) / rate);
  return heard;
}

// Every file below `dir` that holds `needle`.
std::vector<std::string> files_holding(const std::filesystem::path& dir,
                                       const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    if (read_all(it->path()).find(needle) != std::string::npos) found.push_back(it->path());
  }
  return found;
}

// The whole program as a user meets it: `korvale` with the real front end, driven through
// WebKitWebDriver under a private X server and session bus, with fresh XDG folders.
class WholeProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = korvale::testkit::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
  }
  static void TearDownTestSuite() { delete display_; }
  // A bus of its own for each test: a program of the test before that has not quite ended yet
  // would otherwise own the single-instance name, and this test's program would hand over to it.
  // A tray host on that bus too: without one the indicator library falls back to a status icon
  // of its own, which is not what a desktop with a tray runs.
  void SetUp() override {
    auto bus = korvale::testkit::DbusBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    auto watcher = korvale::testkit::FakeWatcher::start(bus_->address(), true);
    ASSERT_TRUE(watcher) << watcher.error();
    watcher_ = std::move(*watcher);
  }

  AppPlace place() const { return {display_->name(), bus_->address(), home_.path()}; }
  // An icecast2 server of the test's own that takes sources with `password`.
  static void start_icecast(std::unique_ptr<korvale::testkit::IcecastServer>& server,
                            const char* password) {
    korvale::testkit::IcecastServer::Options options;
    options.source_password = password;
    server = std::make_unique<korvale::testkit::IcecastServer>(options);
    const auto served = server->start();
    ASSERT_TRUE(served) << served.error();
  }
  std::string log() const {
    return read_all(home_ / "state/com.korvale.broadcaster/logs/broadcaster.log");
  }
  static std::filesystem::path screenshots() {
    return std::filesystem::path(KORVALE_BUILD_DIR) / ".." / "e2e-app";
  }

  static korvale::testkit::XvfbDisplay* display_;
  korvale::testkit::TempDir home_;
  std::unique_ptr<korvale::testkit::DbusBus> bus_;
  std::unique_ptr<korvale::testkit::FakeWatcher> watcher_;
};
korvale::testkit::XvfbDisplay* WholeProgram::display_ = nullptr;

TEST_F(WholeProgram, TheFirstScreenOfTheRealFrontEndShows) {
  // On a loaded machine WebKitWebDriver now and then loses a session it has just made
  // ("invalid session id") before the page is looked at; the program is then started once more,
  // on a bus of its own so that the first one, still ending, cannot take the second launch.
  auto app = AppDriver::start(KORVALE_PROGRAM, place());
  ASSERT_TRUE(app) << app.error() << "\n" << read_all(home_ / "webdriver.log") << log();
  auto title = (*app)->session().wait_for("header.app-header .app-title", 120s);
  if (!title && title.error().find("invalid session id") != std::string::npos) {
    std::cerr << "the driver lost its session; starting again\n";
    app->reset();
    watcher_.reset();
    SetUp();
    app = AppDriver::start(KORVALE_PROGRAM, place());
    ASSERT_TRUE(app) << app.error() << "\n" << read_all(home_ / "webdriver.log") << log();
    title = (*app)->session().wait_for("header.app-header .app-title", 120s);
  }
  ASSERT_TRUE(title) << title.error() << "\n" << log();
  auto& session = (*app)->session();
  auto text = session.text(*title);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Korvale Dudezodazoz");
  auto where = session.execute("return location.href;", Value::empty_array());
  ASSERT_TRUE(where) << where.error();
  EXPECT_TRUE(where->string.starts_with("app://localhost/")) << where->string;
  // The production bundle: no mock bridge, no mock badge.
  auto badges = session.execute("return document.querySelectorAll('.mock-badge').length;",
                                Value::empty_array());
  ASSERT_TRUE(badges) << badges.error();
  EXPECT_EQ(badges->as_double(), 0);

  const auto png = screenshots() / "first-screen.png";
  auto saved = (*app)->save_screenshot(png);
  EXPECT_TRUE(saved) << saved.error();
  const std::string text_log = log();
  EXPECT_NE(text_log.find("WebKit automation is allowed"), std::string::npos) << text_log;
}

// The argument alone never lets a driver in: the program runs, and no session attaches (one
// that may attach does within seconds).
TEST_F(WholeProgram, WithoutTheTestVariableNoSessionAttaches) {
  auto app = AppDriver::start(KORVALE_PROGRAM, place(), {"KORVALE_TEST_AUTOMATION=0"}, {}, 45s);
  EXPECT_FALSE(app) << "a session attached";
  if (!app) std::cerr << "refused as: " << app.error() << "\n";
  const std::string text = log();
  EXPECT_NE(text.find("Korvale Dudezodazoz 0.4.0"), std::string::npos) << text;
  EXPECT_EQ(text.find("WebKit automation is allowed"), std::string::npos) << text;
}

// The peers of a broadcast on top of the window's: the secret store, logind, a sound server with
// a tone, the stream server and the broadcasting service, all on this machine.
class WholeFlow : public WholeProgram {
 protected:
  static constexpr const char* kPassword = "e2e-Source-Pw-5821";
  static constexpr const char* kTone = "Tone Generator";

  void SetUp() override {
    WholeProgram::SetUp();
    if (HasFatalFailure()) return;
    auto keyring = korvale::testkit::GnomeKeyring::start(*bus_);
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_ = std::move(*keyring);
    // One bus plays the system bus as well: logind is looked for there.
    auto logind = korvale::testkit::LogindMock::start(*bus_);
    ASSERT_TRUE(logind) << logind.error();
    logind_ = std::move(*logind);
    auto pulse = korvale::testkit::PulseServer::start();
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    // The system's default input is a silent microphone; the tone is the one to choose.
    const auto quiet = pulse_->add_pipe_source("e2e-quiet", "Quiet Microphone");
    ASSERT_TRUE(quiet) << quiet.error();
    ASSERT_TRUE(pulse_->set_default_source("e2e-quiet"));
    quiet_ = std::make_unique<ToneFeeder>(quiet->fifo, 0.0);
    const auto source = pulse_->add_pipe_source("e2e-tone", kTone);
    ASSERT_TRUE(source) << source.error();
    tone_ = std::make_unique<ToneFeeder>(source->fifo, 0.25);
    start_icecast(icecast_, kPassword);
    if (HasFatalFailure()) return;
    service_ = korvale::testkit::FakeService::start();
    ASSERT_TRUE(service_);
  }
  void TearDown() override {
    tone_.reset();
    quiet_.reset();
    icecast_.reset();
    pulse_.reset();
    logind_.reset();
    keyring_.reset();
  }

  std::vector<std::string> environment() const {
    return {
        "KORVALE_BROADCASTER_SECRETS=keyring",
        "DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address(),
        "PULSE_SERVER=" + pulse_->server(),
        "KORVALE_BACKEND_URL=" + service_->url(),
    };
  }
  std::string context() const {
    std::string text = "\n--- program log\n" + log();
    text += "\n--- webdriver log\n" + read_all(home_ / "webdriver.log");
    if (icecast_) text += "\n--- icecast\n" + icecast_->log_text();
    return text;
  }
  bool our_inhibitor_listed() const {
    const korvale::testkit::LogindMock::Inhibitor ours{"sleep:idle", "Korvale Dudezodazoz",
                                                       "Broadcasting live", "block"};
    auto listed = logind_->inhibitors();
    return listed && *listed == std::vector{ours};
  }
  bool no_inhibitor_listed() const {
    auto listed = logind_->inhibitors();
    return listed && listed->empty();
  }

  std::unique_ptr<korvale::testkit::GnomeKeyring> keyring_;
  std::unique_ptr<korvale::testkit::LogindMock> logind_;
  std::unique_ptr<korvale::testkit::PulseServer> pulse_;
  std::unique_ptr<ToneFeeder> quiet_;
  std::unique_ptr<ToneFeeder> tone_;
  std::unique_ptr<korvale::testkit::IcecastServer> icecast_;
  std::unique_ptr<korvale::testkit::FakeService> service_;
};

// What the flow does with the page, in the words a user sees.
class Page {
 public:
  explicit Page(Session& session) : s_(session) {}

  void wait_view(const std::string& view, std::chrono::seconds limit = 120s) {
    need(s_.wait_for(".app[data-view=\"" + view + "\"]", limit), "the " + view + " view");
  }
  // A condition on the page: an element matches `css` (and shows `text` when given).
  std::function<bool()> shown(std::string css, std::string text = "", bool whole = true) {
    return [this, css = std::move(css), text = std::move(text), whole] {
      return text.empty() ? s_.find(css).has_value() : s_.find_text(css, text, whole).has_value();
    };
  }
  // Clicks the element that matches `css` and shows `text` until `done` holds: a click that
  // lands while the page still moves (a card growing above the button) is lost, so a button
  // still there after a while is clicked again. One that went or is disabled while its action
  // runs is not.
  void press(const std::string& css, const std::string& text, const std::function<bool()>& done,
             bool whole = true, std::chrono::seconds limit = 120s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string last = "not found";
    for (;;) {
      auto element = text.empty() ? s_.find(css) : s_.find_text(css, text, whole);
      if (element) {
        auto clicked = s_.click(*element);
        last = clicked ? "clicked" : clicked.error();
      } else {
        last = element.error();
      }
      if (eventually(done, 10s, 200ms)) return;
      std::cerr << "press " << css << " \"" << text << "\": again (" << last << ")\n";
      if (std::chrono::steady_clock::now() >= until) {
        throw std::runtime_error("press " + css + " \"" + text + "\": nothing came of it (" + last +
                                 ")");
      }
    }
  }
  // The control of the form field labelled `label`.
  std::string field(const std::string& label) {
    std::string element;
    const bool found = eventually(
        [&] {
          auto value = s_.execute(
              "const l = [...document.querySelectorAll('label')]"
              "  .find((l) => l.innerText.trim() === arguments[0]);"
              "return l ? document.getElementById(l.htmlFor) : null;",
              strings({label}));
          const Value* id = value ? value->find("element-6066-11e4-a52e-4f735466cecf") : nullptr;
          if (id && id->is_string()) element = id->string;
          return !element.empty();
        },
        60s, 200ms);
    need(found, "no field labelled " + label);
    return element;
  }
  void type(const std::string& label, const std::string& text, bool clear = false) {
    const auto element = field(label);
    if (clear) need(s_.clear(element), "clear " + label);
    need(s_.send_keys(element, text), "type into " + label);
  }
  std::string script(const std::string& body) {
    auto value = need(s_.execute(body, Value::empty_array()), body);
    return value.is_string() ? value.string : korvale::json::to_text(value);
  }
  std::string lang() { return script("return document.documentElement.lang;"); }
  // The main screen's settings button (the only button of the header with a title).
  void open_settings() {
    press("header.app-header button[title]", "", shown("select.settings-select"));
  }
  // The header's back button on every screen but the main one.
  void back() {
    press("header.app-header button[aria-label]:not([title])", "",
          shown("header.app-header button[title]"));
  }
  // Quits from the settings screen: the program may end before the click is answered.
  void quit(const std::string& label) {
    const auto button = need(s_.wait_for_text("button", label, 60s), "find " + label);
    if (auto clicked = s_.click(button); !clicked)
      std::cerr << "quit click: " << clicked.error() << "\n";
  }
  void choose_language(const std::string& lang) {
    press("select.settings-select option[value=\"" + lang + "\"]", "",
          [&] { return this->lang() == lang; });
  }

 private:
  Session& s_;
};

TEST_F(WholeFlow, FromTheFirstScreenOnAirAndBackAfterARestart) {
  const auto pictures = screenshots();
  auto app = AppDriver::start(KORVALE_PROGRAM, place(), environment());
  ASSERT_TRUE(app) << app.error() << context();
  try {
    auto& s = (*app)->session();
    Page page(s);
    auto shot = [&](const std::string& name) {
      need((*app)->save_screenshot(pictures / (name + ".png")), "screenshot " + name);
    };

    // First start: the consent question, declined; then the mode.
    page.wait_view("consent");
    EXPECT_EQ(page.lang(), "en");
    // The production bundle only: no mock chunk among the loaded scripts, none of its code.
    const auto bundle =
        need(s.execute_async(
                 "const done = arguments[arguments.length - 1];"
                 "const urls = new Set([...document.scripts].map((e) => e.src).filter(Boolean));"
                 "for (const l of document.querySelectorAll('link[rel=modulepreload]')) "
                 "urls.add(l.href);"
                 "for (const e of performance.getEntriesByType('resource'))"
                 "  if (e.name.endsWith('.js')) urls.add(e.name);"
                 "Promise.all([...urls].map(async (u) => [u, await (await fetch(u)).text()]))"
                 "  .then((all) => done(JSON.stringify({"
                 "    count: all.length,"
                 "    mock: all.filter(([u, text]) => /\\/mock-/.test(u) ||"
                 "      text.includes('mock: unknown command')).map(([u]) => u),"
                 "    badges: document.querySelectorAll('.mock-badge').length })),"
                 "    (e) => done('failed: ' + e));",
                 Value::empty_array()),
             "the loaded scripts");
    std::cerr << "the page's scripts: " << bundle.string << "\n";
    EXPECT_EQ(bundle.string.find("failed"), std::string::npos) << bundle.string;
    EXPECT_EQ(bundle.string.find("\"count\":0"), std::string::npos) << bundle.string;
    EXPECT_NE(bundle.string.find("\"mock\":[]"), std::string::npos) << bundle.string;
    EXPECT_NE(bundle.string.find("\"badges\":0"), std::string::npos) << bundle.string;

    page.press("button", "Don't share", page.shown(".app[data-view=modeChoice]"));
    page.press("button.mode-option", "My own server", page.shown(".app[data-view=main]"), false);
    page.press("button", "Add a server", page.shown(".profile-form"));

    // The editor: the fixture's address, tested, then saved.
    page.type("Server address", "127.0.0.1");
    page.type("Port", std::to_string(icecast_->port()), true);
    page.type("Mount point", "/live");
    page.type("Password", kPassword);
    page.type("Name", "Studio fixture");
    const std::string connected = "Connected: the server accepted this computer as a source.";
    page.press("button", "Test connection", page.shown(".profile-form", connected, false));
    page.press("button", "Save", page.shown(".profile-row"));

    // The password now lives in the secret store: the editor shows none, and a test with the
    // field left empty still connects.
    page.press(".profile-row button", "Edit", page.shown(".profile-form"));
    EXPECT_EQ(page.script("return document.querySelector('input[type=password]').value;"), "");
    page.press("button", "Test connection", page.shown(".profile-form", connected, false));
    page.press("button", "Cancel", page.shown(".profile-row"));
    page.back();

    // The tone as input, then on air.
    const std::string meters_script =
        "return [...document.querySelectorAll('.meter-mask')].map((e) => e.style.transform)"
        "  .join(' ') + ' / ' + document.querySelector('.no-signal').style.visibility;";
    const std::string meters_off = page.script(meters_script);
    // Chosen once the engine took it: the list is enabled again with the tone selected.
    page.press(
        "option", kTone,
        [&] {
          return page.script(std::string("const o = [...document.querySelectorAll('option')]"
                                         "  .find((o) => o.innerText.includes('") +
                             kTone +
                             "')); return !!o && o.selected && !o.closest('select').disabled;") ==
                 "true";
        },
        false);
    page.press("button", "Go on air", page.shown("button", "Stop"));
    need(icecast_->wait_for_mount("/live", true, 90s), "the mount on the server");

    auto listener = std::make_unique<StreamListener>(icecast_->port(), "/live");
    // 128 kbit/s: 16 000 bytes a second; eight seconds' worth, whatever the burst at the start.
    need(eventually([&] { return listener->audio().size() >= 8 * 16'000; }, 90s, 100ms),
         "eight seconds of the stream");
    EXPECT_TRUE(listener->answered_200());
    const Heard heard = hear(listener->audio());
    EXPECT_GE(heard.seconds, 6.0);
    EXPECT_NEAR(heard.hz, 440.0, 2.0);
    EXPECT_GE(heard.peak, 0.15);
    EXPECT_LE(heard.peak, 1.0) << context();
    std::cerr << "heard " << heard.seconds << " s at " << heard.hz << " Hz, peak " << heard.peak
              << "\n";

    // The meters show the tone (no "No signal"), and the system is kept from sleeping.
    std::string meters_on;
    const bool moved = eventually(
        [&] {
          meters_on = page.script(meters_script);
          return meters_on != meters_off && meters_on.ends_with("/ hidden") &&
                 meters_on.find("scaleX(1)") == std::string::npos;
        },
        30s, 250ms);
    EXPECT_TRUE(moved) << "off air: " << meters_off << "; on air: " << meters_on << context();
    std::cerr << "meters on the quiet input: " << meters_off << "; on air: " << meters_on << "\n";
    EXPECT_TRUE(eventually([&] { return our_inhibitor_listed(); }, 30s, 100ms))
        << "no sleep inhibitor; " << logind_->log();
    shot("main-on-air-en");

    // Stop, confirmed: the listener's stream ends, the mount goes, sleep is allowed again.
    page.press("button", "Stop", page.shown("button", "Stop broadcasting"));
    page.press("button", "Stop broadcasting", page.shown("button", "Go on air"));
    EXPECT_TRUE(eventually([&] { return listener->ended(); }, 30s, 100ms))
        << "the listener's stream did not end";
    EXPECT_TRUE(icecast_->wait_for_mount("/live", false, 30s));
    EXPECT_TRUE(eventually([&] { return no_inhibitor_listed(); }, 30s, 100ms)) << logind_->log();
    listener.reset();

    // The three screens in each language; the last one, Catalan, stays.
    const struct {
      const char* lang;
      const char* manage;
    } langs[] = {
        {"en", "Manage servers"}, {"es", "Gestionar servidores"}, {"ca", "Gestiona els servidors"}};
    for (const auto& l : langs) {
      const std::string lang = l.lang;
      page.open_settings();
      page.choose_language(lang);
      shot("settings-" + lang);
      page.back();
      shot("main-" + lang);
      page.press("button", l.manage, page.shown(".profile-row"));
      shot("servers-" + lang);
      page.back();
    }
    page.open_settings();
    page.quit("Surt de l'aplicació");
    const auto status = (*app)->exit_status(90s);
    ASSERT_TRUE(status) << "the program did not end" << context();
    EXPECT_EQ(*status, 0) << context();
  } catch (const std::exception& e) {
    (void)(*app)->save_screenshot(pictures / "failure.png");
    FAIL() << e.what() << context();
  }
  app->reset();

  // The known password is only in the secret store: in no file of the program's folders, its
  // log and the driver's log included.
  EXPECT_EQ(files_holding(home_.path(), kPassword), std::vector<std::string>{});
  // The search does reach what the program wrote: the saved server's name is found.
  EXPECT_FALSE(files_holding(home_.path(), "Studio fixture").empty());

  // A second start on the same folders: the main screen at once, in Catalan.
  app = AppDriver::start(KORVALE_PROGRAM, place(), environment());
  ASSERT_TRUE(app) << app.error() << context();
  try {
    auto& s = (*app)->session();
    Page page(s);
    need(s.wait_for(".app[data-view]", 120s), "the page");
    need(s.wait_for_text(".status-title", "Fora d'antena", 120s), "the main screen in Catalan");
    EXPECT_EQ(page.script("return document.querySelector('.app').dataset.view;"), "main");
    EXPECT_EQ(page.lang(), "ca");
    page.open_settings();
    page.quit("Surt de l'aplicació");
    const auto status = (*app)->exit_status(90s);
    ASSERT_TRUE(status) << "the program did not end" << context();
    EXPECT_EQ(*status, 0) << context();
  } catch (const std::exception& e) {
    FAIL() << e.what() << context();
  }
}

// The server address box as a user at a keyboard fills it: key events from the X server (xdotool
// types through its test extension into the focused window, as a keyboard does), then Tab; and a
// stream address copied and pasted with the keys.
TEST_F(WholeProgram, AStreamAddressTypedOrPastedFillsTheServerFields) {
  const std::string port = "19570";
  const std::string typed = "http://127.0.0.1:" + port + "/live";
  auto app = AppDriver::start(KORVALE_PROGRAM, place());
  ASSERT_TRUE(app) << app.error() << "\n" << read_all(home_ / "webdriver.log") << log();
  const auto context = [&] {
    return "\n--- program log\n" + log() + "\n--- webdriver log\n" +
           read_all(home_ / "webdriver.log");
  };
  try {
    auto& s = (*app)->session();
    Page page(s);
    const auto keys = [&](std::vector<std::string> args) {
      korvale::testkit::process::Spawn spec;
      spec.argv = {"/usr/bin/xdotool",    "search",      "--sync", "--onlyvisible", "--name",
                   "Korvale Dudezodazoz", "windowfocus", "--sync"};
      spec.argv.insert(spec.argv.end(), args.begin(), args.end());
      spec.env = {"DISPLAY=" + display_->name(), "PATH=/usr/bin:/bin"};
      auto pid = korvale::testkit::process::spawn(spec);
      need(pid && korvale::testkit::process::wait_exit(*pid, 60'000) == 0,
           "xdotool " + args.front() + " " + args.back());
    };
    // The address fields as the form shows them, and the field that has the focus.
    const auto fields = [&] {
      return page.script(
          "const labels = [...document.querySelectorAll('.profile-form label')];"
          "const value = (name) => {"
          "  const l = labels.find((l) => l.innerText.trim() === name);"
          "  const c = l && l.control;"
          "  return !c ? '-' : c.type === 'checkbox' ? String(c.checked) : c.value; };"
          "const focused = labels.find((l) => l.control && l.control === document.activeElement);"
          "const shown = [value('Server address'), value('Port'),"
          "  value('Encrypted connection (TLS)'), value('Mount point')];"
          "return [...shown, '|', focused ? focused.innerText.trim() : 'nothing'].join(' ');");
    };
    const auto click_field = [&](const std::string& label) {
      const auto box = page.field(label);
      need(s.click(box), "click " + label);
      need(eventually([&] { return fields().ends_with("| " + label); }, 30s, 100ms),
           label + " has the focus");
    };
    const auto showing = [&](const std::string& want) {
      std::string now;
      const bool seen = eventually([&] { return (now = fields()) == want; }, 60s, 200ms);
      need(seen, "the form shows \"" + want + "\", not \"" + now + "\"");
    };

    page.wait_view("consent");
    page.press("button", "Don't share", page.shown(".app[data-view=modeChoice]"));
    page.press("button.mode-option", "My own server", page.shown(".app[data-view=main]"), false);
    page.press("button", "Add a server", page.shown(".profile-form"));

    click_field("Server address");
    keys({"type", "--delay", "60", typed});
    // Nothing is read while the keys come: the box holds what was typed.
    showing(typed + " 8000 false  | Server address");
    keys({"key", "Tab"});
    showing("127.0.0.1 " + port + " false /live | Port");
    need((*app)->save_screenshot(screenshots() / "editor-typed-address.png"), "screenshot");

    page.press("button", "Save", page.shown(".profile-row", "127.0.0.1:" + port + "/live", false));
    const auto saved =
        need(s.execute_async(
                 "const done = arguments[arguments.length - 1];"
                 "window.webkit.messageHandlers.ipc.postMessage('{\"cmd\":\"get_snapshot\"}')"
                 "  .then((text) => done(JSON.parse(text).profiles"
                 "    .map((p) => [p.host, p.port, p.tls, p.mount].join(' ')).join(', ')),"
                 "    (e) => done('failed: ' + e));",
                 Value::empty_array()),
             "the saved profiles");
    EXPECT_EQ(saved.string, "127.0.0.1 " + port + " false /live");

    // Copied from another box and pasted: read at once, while the box still has the focus. The
    // web view takes the keys after xdotool has ended, so each step waits for the page to have
    // them: the text whole, then the caret at the start (Home, after the copy).
    const std::string copied = "https://cast.example.org:8443/stream.mp3";
    const auto name_box = [&] {
      return page.script(
          "const l = [...document.querySelectorAll('.profile-form label')]"
          "  .find((l) => l.innerText.trim() === 'Name');"
          "const c = l.control; return [c.selectionStart, c.selectionEnd, c.value].join(' ');");
    };
    page.press("button", "Add a server", page.shown(".profile-form"));
    click_field("Name");
    keys({"type", "--delay", "20", copied});
    const auto len = std::to_string(copied.size());
    need(eventually([&] { return name_box() == len + " " + len + " " + copied; }, 60s, 200ms),
         "the name typed: " + name_box());
    keys({"key", "ctrl+a", "ctrl+c", "Home"});
    need(eventually([&] { return name_box() == "0 0 " + copied; }, 60s, 200ms),
         "the name copied: " + name_box());
    click_field("Server address");
    keys({"key", "ctrl+v"});
    showing("cast.example.org 8443 true /stream.mp3 | Server address");
    need((*app)->save_screenshot(screenshots() / "editor-pasted-address.png"), "screenshot");
    page.press("button", "Cancel", page.shown(".profile-row"));

    page.back();
    page.open_settings();
    page.quit("Quit the app");
    const auto status = (*app)->exit_status(90s);
    ASSERT_TRUE(status) << "the program did not end" << context();
    EXPECT_EQ(*status, 0) << context();
  } catch (const std::exception& e) {
    (void)(*app)->save_screenshot(screenshots() / "editor-address-failure.png");
    FAIL() << e.what() << context();
  }
}

// The program on air from its start (the state it was left in) to a server of its own, with a
// tone as the default input; the page's web process is then killed under it. The test starts the
// program itself with its inspector on a loopback port, and the driver attaches to it: the driver
// drops its session when the page's process ends, and a new session then finds the new page.
class OnAirWindow : public WholeProgram {
 protected:
  static constexpr const char* kPassword = "webproc-Source-Pw-3307";

  void SetUp() override {
    WholeProgram::SetUp();
    if (HasFatalFailure()) return;
    auto pulse = korvale::testkit::PulseServer::start();
    ASSERT_TRUE(pulse) << pulse.error();
    pulse_ = std::move(*pulse);
    const auto source = pulse_->add_pipe_source("studio-mic", "Studio Mic");
    ASSERT_TRUE(source) << source.error();
    ASSERT_TRUE(pulse_->set_default_source("studio-mic"));
    tone_ = std::make_unique<ToneFeeder>(source->fifo, 0.25);
    start_icecast(icecast_, kPassword);
    if (HasFatalFailure()) return;
    write_on_air_state();
    if (HasFatalFailure()) return;
    start_program();
  }
  void TearDown() override {
    session_.reset();
    driver_.reset();
    if (program_ > 0) korvale::testkit::process::terminate(program_, 60'000);
    tone_.reset();
    icecast_.reset();
    pulse_.reset();
  }

  // Standalone, one profile to the server (its password in the secrets file), on air when it
  // stopped: the engine resumes the broadcast at start.
  void write_on_air_state() {
    const auto dir = home_ / "config/com.korvale.broadcaster";
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(home_ / "config", std::filesystem::perms::owner_all);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    korvale::state::PersistedState saved;
    saved.mode = korvale::api::Mode::Standalone;
    korvale::api::ServerProfile profile;
    profile.id = "studio";
    profile.name = "Studio";
    profile.kind = korvale::api::ServerKind::Icecast;
    profile.host = icecast_->host();
    profile.port = icecast_->port();
    profile.mount = "/live";
    profile.format = "mp3";
    profile.bitrate = 128;
    saved.profiles.push_back(profile);
    saved.standalone.on_air = true;
    const auto bytes = saved.to_bytes();
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(korvale::state::PersistedState::write(dir, *bytes));
    const korvale::secrets::SecretsFile file(dir);
    korvale::secrets::SecretMap passwords;
    passwords[korvale::secrets::SecretStore::profile_password_key("studio")] = kPassword;
    ASSERT_TRUE(file.write(passwords, file.read()));
  }

  void start_program() {
    const auto port = korvale::testkit::webdriver::free_port();
    ASSERT_TRUE(port);
    const std::string target = "127.0.0.1:" + std::to_string(*port);
    const int out =
        ::open((home_ / "program.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    korvale::testkit::process::Spawn spec;
    spec.argv = {KORVALE_PROGRAM, "--automation"};
    spec.env = korvale::testkit::webdriver::app_environment(
        place(), {"PULSE_SERVER=" + pulse_->server(), "KORVALE_BROADCASTER_USAGE_STATS=off",
                  "WEBKIT_INSPECTOR_SERVER=" + target});
    spec.out = out;
    spec.err = out;
    auto pid = korvale::testkit::process::spawn(spec);
    ::close(out);
    ASSERT_TRUE(pid) << pid.error();
    program_ = *pid;
    auto driver = korvale::testkit::webdriver::Driver::start(
        korvale::testkit::webdriver::app_environment(place()), home_ / "webdriver.log", target);
    ASSERT_TRUE(driver) << driver.error();
    driver_ = std::move(*driver);
  }

  std::string context() const {
    return "\n--- program log\n" + log() + "\n--- program output\n" +
           read_all(home_ / "program.out") + "\n--- webdriver log\n" +
           read_all(home_ / "webdriver.log") + "\n--- icecast\n" + icecast_->log_text();
  }

  // The page's web processes.
  std::vector<pid_t> web_processes() const {
    return korvale::testkit::descendants_named(program_, "WebKitWebProces");
  }
  // The one web process, once there is exactly one that is not `old`.
  pid_t web_process(pid_t old = 0) const {
    pid_t found = 0;
    eventually(
        [&] {
          const auto now = web_processes();
          found = now.size() == 1 && now[0] != old ? now[0] : 0;
          return found != 0;
        },
        60s, 50ms);
    return found;
  }

  // The page shows "On air" and a call through the bridge answers with the engine's snapshot.
  // A session the driver dropped is replaced on the next call.
  bool page_on_air() {
    if (!session_) {
      // Once: a second request while the first is still being answered is refused.
      auto attached = korvale::testkit::webdriver::Session::attach(*driver_, 60s);
      if (!attached) return false;
      session_ = std::move(*attached);
    }
    auto title = session_->execute(
        "const e = document.querySelector('.status-title'); return e ? e.innerText : '';",
        Value::empty_array());
    if (!title) {
      if (title.error().starts_with("invalid session id")) session_.reset();
      return false;
    }
    if (!title->is_string() || title->string != "On air") return false;
    auto answer = session_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.ipc.postMessage('{\"cmd\":\"get_snapshot\"}')"
        "  .then((text) => done(JSON.parse(text).role), (e) => done('failed: ' + e));",
        Value::empty_array(), 5s);
    return answer && answer->is_string() && answer->string == "on_air";
  }

  // Saves the X screen (the window's own widgets included, which the driver's picture of the
  // view leaves out).
  void save_screen(const std::string& name) const {
    korvale::testkit::process::Spawn spec;
    spec.argv = {"/usr/bin/import", "-window", "root", (screenshots() / name).string()};
    spec.env = {"DISPLAY=" + display_->name(), "PATH=/usr/bin:/bin"};
    std::filesystem::create_directories(screenshots());
    auto pid = korvale::testkit::process::spawn(spec);
    EXPECT_TRUE(pid && korvale::testkit::process::wait_exit(*pid, 30'000) == 0) << name;
  }

  std::unique_ptr<korvale::testkit::PulseServer> pulse_;
  std::unique_ptr<ToneFeeder> tone_;
  std::unique_ptr<korvale::testkit::IcecastServer> icecast_;
  pid_t program_ = -1;
  std::unique_ptr<korvale::testkit::webdriver::Driver> driver_;
  std::unique_ptr<Session> session_;
};

// Killed by SIGKILL and by SIGSEGV while on air: each time, within 10 s, a page in a new process
// shows "On air" and answers through the bridge, while a listener hears the stream throughout.
TEST_F(OnAirWindow, AKilledWebProcessLeavesAWorkingWindowAndTheStream) {
  ASSERT_TRUE(eventually([&] { return page_on_air(); }, 120s, 200ms)) << context();
  ASSERT_TRUE(icecast_->wait_for_mount("/live", true, 90s)) << context();
  StreamListener listener(icecast_->port(), "/live");
  ASSERT_TRUE(eventually([&] { return listener.audio().size() >= 2 * 16'000; }, 60s, 100ms));
  save_screen("web-process-before-kill.png");

  const auto listening_from = std::chrono::steady_clock::now();
  const auto heard_before = listener.audio().size();
  pid_t web = web_process();
  ASSERT_NE(web, 0) << context();
  for (const int sig : {SIGKILL, SIGSEGV}) {
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(korvale::testkit::signal_until_gone(web, sig)) << "signal " << sig;
    const bool back = eventually([&] { return page_on_air(); }, 10s, 100ms);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_TRUE(back) << "signal " << sig << ": no page on air after " << took << " s" << context();
    std::cerr << "signal " << sig << ": the page answered on air after " << took << " s\n";
    web = web_process(web);
    ASSERT_NE(web, 0) << "signal " << sig << context();
  }
  save_screen("web-process-after-kill.png");

  // 128 kbit/s: the listener got the seconds since the first kill, less a margin for the
  // server's and the reader's buffers, and was never cut off.
  const double listened =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - listening_from).count();
  EXPECT_FALSE(listener.ended());
  EXPECT_GE(static_cast<double>(listener.audio().size() - heard_before),
            (listened - 3.0) * 16'000.0)
      << "over " << listened << " s" << context();
  const std::string text = log();
  std::size_t ends = 0;
  for (auto at = text.find("web process ended: crashed"); at != std::string::npos;
       at = text.find("web process ended: crashed", at + 1)) {
    ++ends;
  }
  EXPECT_EQ(ends, 2u) << text;
  EXPECT_EQ(text.find("within 60 s"), std::string::npos) << text;
}

// Three ends within a minute: the window shows its own message instead of loading the page a
// third time, the broadcast goes on, and the message's button brings the page back.
TEST_F(OnAirWindow, ThreeEndsInAMinuteShowTheNativeMessage) {
  ASSERT_TRUE(eventually([&] { return page_on_air(); }, 120s, 200ms)) << context();
  pid_t web = web_process();
  for (int end = 1; end <= 3; ++end) {
    ASSERT_NE(web, 0) << "end " << end << context();
    ASSERT_TRUE(korvale::testkit::signal_until_gone(web, SIGKILL));
    if (end < 3) {
      ASSERT_TRUE(eventually([&] { return page_on_air(); }, 30s, 100ms)) << end << context();
      web = web_process(web);
    }
  }
  ASSERT_TRUE(eventually(
      [&] { return log().find("ended 3 times within 60 s") != std::string::npos; }, 30s, 100ms))
      << context();
  save_screen("web-process-message.png");
  EXPECT_TRUE(icecast_->wait_for_mount("/live", true, 5s)) << context();

  // The message's button has the focus: Return presses it.
  korvale::testkit::process::Spawn key;
  key.argv = {"/usr/bin/xdotool", "search", "--sync", "--name", "Korvale Dudezodazoz",
              "windowfocus",      "--sync", "key",    "Return"};
  key.env = {"DISPLAY=" + display_->name(), "PATH=/usr/bin:/bin"};
  auto pid = korvale::testkit::process::spawn(key);
  ASSERT_TRUE(pid);
  EXPECT_EQ(korvale::testkit::process::wait_exit(*pid, 30'000), 0);
  EXPECT_TRUE(eventually([&] { return page_on_air(); }, 30s, 100ms)) << context();
  EXPECT_NE(log().find("loading the page again, as asked"), std::string::npos) << context();
  save_screen("web-process-tried-again.png");
}

}  // namespace
