// End to end: an engine on the test tone with its dashboard link, in a process of its own, links
// to the fake dashboard beside the fake service (one TLS address, the test CA as an extra CA),
// goes on air to icecast2 and stops on the dashboard's commands, and runs neither again after it
// was killed and started anew on the same data directory.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/engine/dudezodazoz.hpp"
#include "core/json/parse.hpp"
#include "core/util/unique_fd.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_dashboard/fake_dashboard.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/files.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/on_air/on_air.hpp"
#include "testing/pulse/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls/test_ca.hpp"

extern char** environ;

namespace korvale::cloud {
namespace {

using namespace std::chrono_literals;
using testkit::eventually;

// Connections of a sanitizer build on a loaded machine may take many seconds.
constexpr auto kLong = 90s;
constexpr std::string_view kToken = "tok-e2e-0123456789abcdef";
constexpr std::string_view kGoLine = "cloud link: go on air requested from the dashboard";

// One heartbeat as the dashboard read it.
struct Beat {
  std::string bearer;
  std::string role;
  std::vector<std::string> executed;
};

std::vector<Beat> beats(const testkit::FakeDashboard& dashboard) {
  std::vector<Beat> out;
  for (const auto& r : dashboard.requests("heartbeat/")) {
    Beat b;
    b.bearer = r.header("authorization").value_or("");
    if (auto body = json::parse(r.body); body && body->is_object()) {
      if (const auto* role = body->find("role"); role && role->is_string()) b.role = role->string;
      if (const auto* ids = body->find("executed_commands"); ids && ids->is_array()) {
        for (const auto& id : ids->array) {
          if (id.is_string()) b.executed.push_back(id.string);
        }
      }
    }
    out.push_back(std::move(b));
  }
  return out;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool lists(const Beat& b, std::string_view id) {
  return std::ranges::find(b.executed, id) != b.executed.end();
}

// The child program, killed with SIGKILL at the latest when the test leaves; its standard
// output and error (the log) go to one file.
class LinkChild {
 public:
  LinkChild(const std::vector<std::string>& argv, std::filesystem::path out)
      : out_(std::move(out)) {
    const util::UniqueFd fd(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw std::runtime_error("cannot open " + out_.string());
    testkit::process::Spawn spec;
    spec.argv = argv;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("KORVALE_BROADCASTER_SECRETS=")) env.emplace_back(*e);
    }
    env.emplace_back("KORVALE_BROADCASTER_SECRETS=file");  // no keyring: the token's own file
    spec.env = std::move(env);
    spec.out = spec.err = fd.get();
    auto pid = testkit::process::spawn(spec);
    if (!pid) throw std::runtime_error(pid.error());
    pid_ = *pid;
  }
  LinkChild(const LinkChild&) = delete;
  LinkChild& operator=(const LinkChild&) = delete;
  ~LinkChild() { kill(); }

  void kill() {
    if (pid_ > 0) testkit::process::terminate_now(pid_);
    pid_ = -1;
  }
  std::string output() const { return testkit::read_file(out_); }
  bool said(std::string_view line) const { return output().find(line) != std::string::npos; }

 private:
  std::filesystem::path out_;
  pid_t pid_ = -1;
};

class DashboardEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = icecast_.start();
    ASSERT_TRUE(started) << started.error();
    ca_.write_cert(scratch_ / "ca.pem");
    service_ = testkit::FakeService::start_tls(ca_.issue({"127.0.0.1"}));
    dashboard_ = testkit::FakeDashboard::start_on(*service_);
    dashboard_->offer(600, 1);
    dashboard_->set_next_heartbeat(2);

    // Standalone with one profile of the icecast2, as the user left it.
    auto engine =
        engine::Dudezodazoz::start(testkit::engine_options(dir_.path()), testkit::on_air_deps());
    ASSERT_TRUE(engine) << api::to_string(engine.error());
    ASSERT_TRUE(engine->set_mode(api::Mode::Standalone));
    const auto saved = engine->save_profile({.name = "ice",
                                             .kind = api::ServerKind::Icecast,
                                             .host = icecast_.host(),
                                             .port = icecast_.port(),
                                             .mount = "/cloud",
                                             .bitrate = 128},
                                            icecast_.options().source_password);
    ASSERT_TRUE(saved) << api::to_string(saved.error());
    engine->shutdown();
  }

  std::unique_ptr<LinkChild> start_child(const std::string& name) {
    return std::make_unique<LinkChild>(
        std::vector<std::string>{KORVALE_CLOUD_LINK_CHILD, dir_.path().string(), service_->url(),
                                 (scratch_ / "ca.pem").string()},
        scratch_ / name);
  }

  // Waits for a heartbeat after the first `after` that satisfies `ok`.
  bool beat_after(std::size_t after, const std::function<bool(const Beat&)>& ok) const {
    return eventually(
        [&] {
          const auto all = beats(*dashboard_);
          return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(std::min(after, all.size())),
                             all.end(), ok);
        },
        kLong, 20ms);
  }

  testkit::IcecastServer icecast_;
  testkit::TempDir dir_;
  testkit::TempDir scratch_;
  testkit::TestCa ca_;
  std::unique_ptr<testkit::FakeService> service_;
  std::unique_ptr<testkit::FakeDashboard> dashboard_;
};

TEST_F(DashboardEndToEnd, LinksGoesOnAirAndStopsOnceEachAcrossAKilledProcess) {
  const std::string bearer = "Bearer " + std::string(kToken);
  auto child = start_child("first.out");
  ASSERT_TRUE(eventually([&] { return child->said("user code USER-1"); }, kLong))
      << child->output();
  dashboard_->approve(std::string(kToken), "dev-e2e", "dj@example.com");
  ASSERT_TRUE(eventually([&] { return child->said("link state linked"); }, kLong))
      << child->output();
  ASSERT_TRUE(beat_after(0, [&](const Beat& b) {
    return b.bearer == bearer && b.role == "standby";
  })) << child->output();

  // The dashboard keeps listing what it sent, as when the reports never reach it.
  dashboard_->keep_commands_listed(true);
  dashboard_->queue_command("cmd-go-1", "go_on_air");
  ASSERT_TRUE(icecast_.wait_for_mount("/cloud", true, kLong))
      << child->output() << icecast_.log_text();
  const auto heard = icecast_.listen("/cloud", 128 * 1000 / 8 * 3);
  ASSERT_TRUE(heard) << icecast_.log_text();
  testkit::expect_tone(*heard, 128);
  EXPECT_TRUE(beat_after(0, [&](const Beat& b) {
    return b.role == "on_air" && lists(b, "cmd-go-1");
  })) << child->output();

  const std::size_t before_stop = beats(*dashboard_).size();
  dashboard_->queue_command("cmd-stop-1", "stop");
  EXPECT_TRUE(icecast_.wait_for_mount("/cloud", false, kLong)) << child->output();
  EXPECT_TRUE(beat_after(before_stop, [&](const Beat& b) {
    return b.role == "standby" && lists(b, "cmd-go-1") && lists(b, "cmd-stop-1");
  })) << child->output();
  const std::string first_output = child->output();
  EXPECT_EQ(occurrences(first_output, kGoLine), 1u) << first_output;
  EXPECT_EQ(occurrences(first_output, "cloud link: stop requested from the dashboard"), 1u)
      << first_output;

  // Killed, and started again while the dashboard still lists both commands.
  child->kill();
  const std::size_t before_restart = beats(*dashboard_).size();
  child = start_child("second.out");
  // Two heartbeats of the new process: the first got both commands back, the second came after
  // whatever they would have done.
  ASSERT_TRUE(eventually([&] { return beats(*dashboard_).size() >= before_restart + 2; }, kLong))
      << child->output();
  const auto all = beats(*dashboard_);
  for (std::size_t i = before_restart; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].bearer, bearer);
    EXPECT_EQ(all[i].role, "standby");
    EXPECT_TRUE(lists(all[i], "cmd-go-1") && lists(all[i], "cmd-stop-1"));
  }
  EXPECT_FALSE(child->said(kGoLine)) << child->output();
  EXPECT_FALSE(child->said("cloud link: stop requested from the dashboard")) << child->output();
  EXPECT_FALSE(child->said("user code")) << child->output();
  EXPECT_TRUE(child->said("link state linked")) << child->output();
  EXPECT_FALSE(icecast_.wait_for_mount("/cloud", true, 3s)) << "the mount stays down";
  EXPECT_EQ(dashboard_->requests("link/start/").size(), 1u);

  // Once the dashboard takes the reports, it lists the commands no more and the device forgets
  // their ids.
  dashboard_->keep_commands_listed(false);
  const std::size_t before_ack = beats(*dashboard_).size();
  EXPECT_TRUE(beat_after(before_ack, [](const Beat& b) { return b.executed.empty(); }))
      << child->output();
  EXPECT_FALSE(child->said(kGoLine)) << child->output();

  for (const auto& text : {first_output, child->output()}) {
    // The service closes idle connections after a second, before each next request.
    EXPECT_EQ(text.find("the connection closed before the reply"), std::string::npos) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << "the token in a log";
    EXPECT_EQ(text.find("device-code-1"), std::string::npos) << "the device code in a log";
  }
}

}  // namespace
}  // namespace korvale::cloud
