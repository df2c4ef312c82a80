/*
 * Runs a small crashing program as a child process against a fake endpoint and checks what arrives
 * there and what is left on disk. run_child builds the child's environment and collects its exit
 * status and output; event_of takes a received request apart, checks that nothing private is in it
 * and hands back the event for the test's own checks. A second child in "idle" mode plays the next
 * start, which sends pending reports. The last test needs no child: it calls init in this process
 * and checks that an unusable endpoint changes nothing.
 */
#include "app/telemetry/telemetry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "testing/env_guard.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_crash_endpoint/fake_crash_endpoint.hpp"
#include "testing/pulse/process.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace korvale::app::telemetry {
namespace {

namespace fs = std::filesystem;
using testkit::FakeCrashEndpoint;

// Given to the child as an argument, while the value below goes into its environment. Neither may
// turn up in a report.
constexpr std::string_view kPlantedHost = "planted-host-4242";
constexpr std::string_view kPlantedValue = "planted-env-value-7781";

// One child run: how it ended and what it printed.
struct ChildRun {
  // Stays -1 when the child could not be started or did not end in time, so it matches no expected
  // exit status.
  int status = -1;
  std::string out;
};

// Throws on a missing key, so the test fails with the key's name instead of reading through a null
// pointer.
const json::Value& at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  if (!found) throw std::runtime_error("no key " + std::string(key));
  return *found;
}

class CrashReports : public testing::Test {
 protected:
  void SetUp() override {
    endpoint_ = FakeCrashEndpoint::start();
    home_ = tmp_ / "home-of-the-tester";
    fs::create_directories(home_);
  }

  // Has to match the folder the child derives from the XDG_CONFIG_HOME that run_child sets.
  fs::path reports_dir() const {
    return tmp_ / "config" / "com.korvale.broadcaster" / "crash-reports";
  }

  std::vector<std::string> pending() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a folder that does not exist yet gives an empty list and no exception.
    for (const auto& e : fs::directory_iterator(reports_dir(), ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  // The child with our environment and the test's: its own home and config folders, the
  // endpoint with blanks around it, a planted variable, and the environment name when given.
  ChildRun run_child(std::string_view mode, std::optional<std::string> environment) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string line(*e);
      const auto eq = line.find('=');
      // Split at the first '=', since values may hold more: "A=b=c" gives the key "A" and the
      // value "b=c".
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    env["HOME"] = home_.string();
    env["XDG_CONFIG_HOME"] = (tmp_ / "config").string();
    env["KORVALE_BROADCASTER_SENTRY_DSN"] = "  " + endpoint_->dsn() + " \t";
    env["KORVALE_TEST_PLANTED"] = std::string(kPlantedValue);
    // Erased first so that a value from the tester's own shell cannot slip in. No value then means
    // unset, which differs from an empty one: the tests expect "production" for the first and ""
    // for the second.
    env.erase("KORVALE_BROADCASTER_ENV");
    if (environment) env["KORVALE_BROADCASTER_ENV"] = *environment;
    std::vector<std::string> lines;
    for (const auto& [k, v] : env) lines.push_back(k + "=" + v);

    testkit::TempDir out_dir;
    const fs::path out_file = out_dir / "out";
    // Output goes to a file and not a pipe, so the child cannot block on a reader. This process
    // closes its own descriptor right after the spawn.
    const int out = ::open(out_file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    testkit::process::Spawn spec;
    spec.argv = {KORVALE_CRASH_CHILD, std::string(mode), "--host", std::string(kPlantedHost)};
    spec.env = lines;
    spec.out = out;
    ChildRun result;
    const auto pid = testkit::process::spawn(spec);
    ::close(out);
    if (!pid) {
      ADD_FAILURE() << pid.error();
      return result;
    }
    const auto status = testkit::process::wait_exit(*pid, 60'000);
    if (!status) {
      // A hung child is ended here so that it does not outlive the test.
      testkit::process::terminate_now(*pid);
      ADD_FAILURE() << "the child did not end";
      return result;
    }
    result.status = *status;
    std::ifstream in(out_file);
    result.out.assign(std::istreambuf_iterator<char>(in), {});
    // The child's output tells whether the planted host name is in effect. Once seen, this holds
    // for the rest of the test and decides which name expect_clean looks for.
    if (result.out.find("host=") != std::string::npos) planted_host_ = true;
    return result;
  }

  // What no report may hold, whatever it is about.
  void expect_clean(const std::string& body) const {
    if (planted_host_) {
      EXPECT_EQ(body.find(kPlantedHost), std::string::npos);
    } else {
      // Zeroed and filled to one byte less than its size, so the name ends in a null even if it
      // was cut.
      char host[256] = {};
      ::gethostname(host, sizeof host - 1);
      // A very short host name such as "box" could occur in a report by chance, so only names of
      // six characters or more are looked for.
      if (std::string_view(host).size() >= 6) {
        EXPECT_EQ(body.find(host), std::string::npos);
      }
    }
    EXPECT_EQ(body.find(home_.string()), std::string::npos);
    EXPECT_EQ(body.find(tmp_.path().string()), std::string::npos);
    EXPECT_EQ(body.find(kPlantedValue), std::string::npos);
    EXPECT_EQ(body.find("planted-bearer-token"), std::string::npos);
    EXPECT_EQ(body.find("hunter2"), std::string::npos);
    EXPECT_EQ(body.find("qs-secret"), std::string::npos);
    EXPECT_EQ(body.find("publickey"), std::string::npos);  // the endpoint's key stays in the URL
  }

  // The one event of the envelope, after the envelope's own checks.
  json::Value event_of(const testkit::ReceivedRequest& request) const {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/42/envelope/?sentry_key=publickey&sentry_version=7");
    const std::string& body = request.body;
    expect_clean(body);
    // An envelope is a header line, an item header line and the event. With line ends at 10 and 40
    // the item header is the 29 bytes from 11, and the event starts at 41 and runs for the length
    // the item header gives.
    const auto first = body.find('\n');
    const auto second = body.find('\n', first + 1);
    if (second == std::string::npos) throw std::runtime_error("not an envelope");
    const auto item = json::parse(body.substr(first + 1, second - first - 1));
    EXPECT_TRUE(item && at(*item, "type").string == "event");
    const std::string event_text = body.substr(second + 1, at(*item, "length").unsigned_integer);
    auto event = json::parse(event_text);
    if (!event) throw std::runtime_error("event is no JSON");
    expect_module_frames(*event);
    return std::move(*event);
  }

  // Returns void because gtest's ASSERT macros need it. A failed one leaves only this function,
  // and event_of goes on to return the event.
  static void expect_module_frames(const json::Value& event) {
    const auto& images = at(at(event, "debug_meta"), "images").array;
    for (const auto& image : images) {
      EXPECT_EQ(at(image, "code_file").string.find('/'), std::string::npos);
    }
    const auto& exception = at(at(event, "exception"), "values").array.at(0);
    const auto& frames = at(at(exception, "stacktrace"), "frames").array;
    ASSERT_FALSE(frames.empty());
    bool ours = false;
    for (const auto& frame : frames) {
      const std::string& module = at(frame, "package").string;
      EXPECT_EQ(module.find('/'), std::string::npos);
      // A frame that belongs to no known module has no image to compare with.
      if (module == "?") continue;
      const std::string& mode = at(frame, "addr_mode").string;
      ASSERT_TRUE(mode.starts_with("rel:"));
      // The mode names an entry of the image list: "rel:3" gives 3, so the frame belongs to
      // images[3].
      const std::size_t image = std::stoul(mode.substr(4));
      ASSERT_LT(image, images.size());
      EXPECT_EQ(at(images[image], "code_file").string, module);
      // An offset inside the module, not an address of the run's layout.
      const auto offset = std::stoull(at(frame, "instruction_addr").string, nullptr, 16);
      // Parsed as hexadecimal, so "0x1a40" is 6720. An absolute address would be far larger than
      // the image.
      EXPECT_LT(offset, at(images[image], "image_size").unsigned_integer);
      ours = ours || module == "app_telemetry_crash_child";
    }
    EXPECT_TRUE(ours) << "no frame of the crashing program";
  }

  testkit::TempDir tmp_;
  fs::path home_;
  std::unique_ptr<FakeCrashEndpoint> endpoint_;
  bool planted_host_ = false;
};

TEST_F(CrashReports, FatalSignalLeavesOneReportThatTheNextStartSends) {
  struct Case {
    std::string_view mode;
    std::string_view thread;
  };
  // The main thread, a named thread, and a named thread whose own stack is gone; the handler
  // reads the system's name of the thread (its first 15 bytes).
  for (const Case c : {Case{"segv", ""}, Case{"segv-thread", "audio-processin"},
                       Case{"overflow", "deep-thread"}}) {
    SCOPED_TRACE(c.mode);
    // The endpoint serves all three cases, so each counts from here: 0, 1 and 2 requests before
    // its own.
    const std::size_t before = endpoint_->requests().size();
    const ChildRun crashed = run_child(c.mode, "");
    // Death by signal 11 shows as 139: the handler passed the signal on and did not swallow it.
    EXPECT_EQ(crashed.status, 128 + SIGSEGV);
    EXPECT_NE(crashed.out.find("enabled=1"), std::string::npos);
    // The crashing run sends nothing itself; its report waits on disk.
    EXPECT_EQ(endpoint_->requests().size(), before);
    const auto files = pending();
    // Exactly one also shows that the previous case's file was removed once sent.
    ASSERT_EQ(files.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(reports_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((reports_dir() / files[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // This is the next start. It sends from a background thread, so the request is waited for and
    // not expected at once.
    EXPECT_EQ(run_child("idle", "").status, 0);
    ASSERT_TRUE(testkit::eventually([&] { return endpoint_->requests().size() == before + 1; }));
    EXPECT_TRUE(pending().empty());
    const auto event = event_of(endpoint_->requests().back());
    EXPECT_EQ(at(event, "release").string, "korvale-broadcaster@0.4.0+unknown");
    EXPECT_EQ(at(event, "environment").string, "");
    EXPECT_EQ(at(event, "level").string, "fatal");
    EXPECT_EQ(at(at(event, "tags"), "os").string, "linux");
    EXPECT_EQ(at(at(event, "tags"), "radio").string, "test-radio");
    const auto& exception = at(at(event, "exception"), "values").array.at(0);
    EXPECT_EQ(at(exception, "type").string, "SIGSEGV");
    // The main thread's name is left unchecked, as it depends on the program.
    if (!c.thread.empty()) {
      EXPECT_EQ(at(at(at(exception, "mechanism"), "data"), "thread").string, c.thread);
    }
  }
  // Nothing is sent twice.
  EXPECT_EQ(run_child("idle", "").status, 0);
  // Three cases with one report each make three, and the extra start just above added none.
  EXPECT_EQ(endpoint_->requests().size(), 3u);
}

TEST_F(CrashReports, PanicOnCoreStartIsSentAtOnce) {
  const ChildRun r = run_child("panic", std::nullopt);
  // The panic was stopped inside the program, so it ends normally.
  EXPECT_EQ(r.status, 0);
  // The thread waited for the report before the shell took the error: it is there already.
  const auto requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(pending().empty());
  const auto event = event_of(requests[0]);
  EXPECT_EQ(at(event, "environment").string, "production");
  EXPECT_EQ(at(event, "level").string, "error");
  EXPECT_EQ(at(at(event, "tags"), "radio").string, "test-radio");
  const auto& exception = at(at(event, "exception"), "values").array.at(0);
  EXPECT_EQ(at(exception, "type").string, "std::runtime_error");
  // The message after scrubbing: the home folder has become "~" and the token is replaced.
  EXPECT_EQ(at(exception, "value").string,
            "start failed for https://example.test/path in ~/secret-folder; Authorization: "
            "Bearer [redacted]");
  const auto& mechanism = at(exception, "mechanism");
  // True here because a guard stopped the exception; the uncaught case below expects false.
  EXPECT_TRUE(at(mechanism, "handled").boolean);
  EXPECT_EQ(at(at(mechanism, "data"), "thread").string, "core-start");
}

TEST_F(CrashReports, UncaughtExceptionIsOneReportAndItsAbortNone) {
  const ChildRun r = run_child("uncaught", "staging");
  // SIGABRT is 6, so 134: the process still dies by abort after its report was sent.
  EXPECT_EQ(r.status, 128 + SIGABRT);
  const auto requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // A file here would mean that the abort made a second report or that the first got no reply.
  EXPECT_TRUE(pending().empty());
  const auto event = event_of(requests[0]);
  EXPECT_EQ(at(event, "environment").string, "staging");
  const auto& exception = at(at(event, "exception"), "values").array.at(0);
  EXPECT_EQ(at(exception, "type").string, "std::runtime_error");
  EXPECT_FALSE(at(at(exception, "mechanism"), "handled").boolean);
  EXPECT_EQ(run_child("idle", "staging").status, 0);
  EXPECT_EQ(endpoint_->requests().size(), 1u);
}

TEST(CrashReportsOff, NoUsableEndpointInstallsNothing) {
  testkit::TempDir config;
  // Points the config folder at an empty directory, so a reports' folder made by mistake would
  // show up in the check at the end.
  testkit::EnvGuard config_home("XDG_CONFIG_HOME", config.path().string());
  for (const std::optional<std::string>& dsn :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" \t "),
        std::optional<std::string>("http://k@example.test/1")}) {
    SCOPED_TRACE(dsn.value_or("(unset)"));
    testkit::EnvGuard endpoint("KORVALE_BROADCASTER_SENTRY_DSN", dsn);
    // With a null new action sigaction only reads the current one, so the handler can be compared
    // before and after.
    struct sigaction before {};
    ::sigaction(SIGSEGV, nullptr, &before);
    const std::terminate_handler terminate_before = std::get_terminate();
    const auto guard = init();
    EXPECT_FALSE(guard);
    EXPECT_FALSE(enabled());
    // Must be harmless with no client bound.
    set_radio(std::string("ignored"));
    struct sigaction after {};
    ::sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
    EXPECT_EQ(std::get_terminate(), terminate_before);
    EXPECT_TRUE(fs::is_empty(config.path()));
  }
}

}  // namespace
}  // namespace korvale::app::telemetry
