/*
 * Drives the control mailbox from outside: request files go into the "control" folder of the data
 * directory, a running engine over fakes takes them, and the tests read the result files it
 * leaves. The `Control` fixture starts the engine from a saved state and can also run a command
 * the way the window does, which gives the answer to compare with. A derived fixture sends its
 * requests through a separate program. Between them the tests cover order, refusals, odd files in
 * the folder and a command that takes long.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/control/mailbox.hpp"
#include "core/engine/flows/changes.hpp"
#include "core/engine/flows/go_on_air.hpp"
#include "core/engine/flows/login.hpp"
#include "core/engine/flows/stop.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/json/json.hpp"
#include "core/persist/json_file.hpp"
#include "core/state/state_file.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/files.hpp"
#include "testing/pulse/process.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

namespace fs = std::filesystem;
using api::CoreError;
using control::ControlCommand;
using control::ControlRequest;
using control::ControlResult;
using Code = CoreError::Code;
using namespace std::chrono_literals;

const ControlCommand kGoOnAir{ControlCommand::GoOnAir{}};
const ControlCommand kLocalStop{ControlCommand::LocalStop{}};
const ControlCommand kLogout{ControlCommand::Logout{}};
ControlCommand set_channel(std::string slug) {
  return ControlCommand{ControlCommand::SetChannel{std::move(slug)}};
}

// Compared byte for byte with the result file, so the member order and the missing spaces matter.
constexpr std::string_view kOk = R"({"ok":true,"error":null})";

// The exact bytes of the result file for an outcome.
std::string answer(const std::expected<void, CoreError>& outcome) {
  if (outcome) return json::to_text(ControlResult{true, std::nullopt});
  return json::to_text(ControlResult{false, outcome.error()});
}

// Standalone mode with one streamable profile, on fake senders.
state::PersistedState standalone(bool on_air = false) {
  state::PersistedState s;
  s.mode = api::Mode::Standalone;
  // The format and the enabled flag keep their defaults, which have to describe a streamable
  // profile for the go-on-air tests to work.
  api::ServerProfile p;
  p.id = "a";
  p.name = "Server a";
  p.host = "127.0.0.1";
  p.port = 9;
  p.mount = "/live";
  s.profiles = {p};
  s.standalone.on_air = on_air;
  return s;
}

std::set<std::string> results_in(const fs::path& dir) {
  std::set<std::string> names;
  // With the error code a folder that does not exist yet gives an empty set instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename();
    // Request files in the same folder are passed over.
    if (name.ends_with(control::kResultSuffix)) names.insert(name);
  }
  return names;
}

// A running engine over fakes that looks at its mailbox every 20 ms.
class Control : public ::testing::Test {
 protected:
  void TearDown() override {
    if (core_) core_->shutdown();
  }

  // The state is written to disk first because the engine loads it from the directory when it
  // starts. The failed assertions here return only from this function, so a test that goes on to
  // use core_ may need to check it.
  void start(const state::PersistedState& saved, std::string backend_url = "http://127.0.0.1:9") {
    auto bytes = saved.to_bytes();
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(state::PersistedState::write(dir_.path(), *bytes));
    auto options = testkit::engine_options(dir_.path());
    options.backend_url = std::move(backend_url);
    // Has to be set before deps() hands the timing to the engine.
    fakes_.timing.control_period = 20ms;
    auto started = Core::start(options, false, fakes_.deps());
    ASSERT_TRUE(started) << api::to_string(started.error());
    core_ = *started;
  }
  void stop() {
    core_->shutdown();
    // Leaves core_ null, so TearDown does not shut the engine down again and start() can run once
    // more in the same directory.
    core_.reset();
  }

  fs::path mailbox() const { return dir_ / "control"; }
  // A request file as `send` leaves it (whole, by a rename) in `dir`, modified at `second` after
  // a fixed time so that the order of one pass is known.
  static void drop(const fs::path& dir, const std::string& id, const ControlCommand& command,
                   std::optional<int> second = std::nullopt) {
    // The id "stop" becomes the file stop.req.json.
    const auto path = dir / (id + std::string(control::kRequestSuffix));
    ASSERT_TRUE(persist::write_json(path, ControlRequest{id, command}, json::Layout::compact));
    // The time is set after the write, which would otherwise replace it with the current time.
    // Only the differences between the files' times matter.
    if (second) {
      fs::last_write_time(path, fs::file_time_type(std::chrono::seconds(1'700'000'000 + *second)));
    }
  }
  // The result file's bytes once it is there; none after the wait limit.
  std::optional<std::string> result(const std::string& id) const {
    const auto path = mailbox() / (id + std::string(control::kResultSuffix));
    if (!testkit::eventually([&] { return fs::exists(path); })) return std::nullopt;
    return testkit::read_file(path);
  }
  // What the window's command of the same name answers.
  std::expected<void, CoreError> window(const ControlCommand& command) {
    // The local stop is a plain call that reports no outcome, so it is not started as a task and
    // counts as a success.
    if (command == kLocalStop) {
      flows::local_stop(*core_);
      return {};
    }
    // Whatever is none of the three constants must be a SetChannel; std::get throws on anything
    // else.
    auto done = command == kGoOnAir ? core_->start_task(&flows::go_on_air)
                : command == kLogout
                    ? core_->start_task(&flows::logout)
                    : core_->start_task(&flows::set_channel,
                                        std::get<ControlCommand::SetChannel>(command.what).slug);
    auto outcome = done.wait_blocking();
    // A task that failed to finish is reported as Code::Other, apart from a refusal, which is the
    // inner value.
    if (!outcome) return std::unexpected(CoreError(Code::Other, outcome.error().message()));
    return *outcome;
  }
  bool on_air() const {
    return core_->with_state([](const State& s) { return s.persisted.standalone.on_air; });
  }

  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  std::shared_ptr<Core> core_;
};

TEST_F(Control, OnePassRunsItsRequestsInOrderEachAnsweredBeforeTheNextStarts) {
  start(standalone());
  // Staged beside the mailbox and moved in whole, so that one pass takes all four.
  const auto staging = dir_ / "staging";
  fs::create_directory(staging);
  fs::permissions(staging, fs::perms::owner_all);
  const std::pair<std::string, ControlCommand> requests[] = {
      {"first", kGoOnAir}, {"again", kGoOnAir}, {"stop", kLocalStop}, {"back", kGoOnAir}};
  // The times run from 0 to 3 in the order of the list. Sorted by name the order would be again,
  // back, first, stop, so the test can tell the two apart.
  for (int i = 0; i < 4; ++i) drop(staging, requests[i].first, requests[i].second, i);

  std::mutex mutex;
  std::vector<std::string> logged;
  std::vector<std::set<std::string>> answered_before;
  // The engine logs a request just before it runs it, so each snapshot shows which results existed
  // when that command began.
  const int receiver = log::add_receiver([&](const log::Entry& e) {
    if (e.message != "control request") return;
    // Lists the folder before taking the lock, which then guards only the two vectors.
    auto answered = results_in(mailbox());
    const std::lock_guard lock(mutex);
    for (const auto& f : e.fields) {
      if (f.name == "command") logged.push_back(f.value);
    }
    answered_before.push_back(std::move(answered));
  });
  // Comes after the receiver is in place, or the first request could be logged unseen.
  fs::rename(staging, mailbox());

  EXPECT_EQ(result("first"), kOk);
  EXPECT_EQ(result("again"), answer(std::unexpected(CoreError(Code::AlreadyOnAir))));
  EXPECT_EQ(result("stop"), kOk);
  EXPECT_EQ(result("back"), kOk);
  // The receiver refers to local variables, so it has to go before they do.
  log::remove_receiver(receiver);

  const std::lock_guard lock(mutex);
  EXPECT_EQ(logged, (std::vector<std::string>{"GoOnAir", "GoOnAir", "LocalStop", "GoOnAir"}));
  // Each set grows by the request answered just before: nothing for the first, then one, two and
  // three results.
  const std::vector<std::set<std::string>> expected = {
      {},
      {"first.res.json"},
      {"first.res.json", "again.res.json"},
      {"first.res.json", "again.res.json", "stop.res.json"}};
  EXPECT_EQ(answered_before, expected);
  EXPECT_TRUE(on_air());
  const auto senders = fakes_.sinks->senders();
  // Four requests make two senders: the refused second start spawns none, and the stop ends the
  // first sender before the last start makes another.
  ASSERT_EQ(senders.size(), 2u) << "on air, stopped, on air again";
  EXPECT_TRUE(senders[0]->stop_signalled());
  EXPECT_FALSE(senders[1]->stop_signalled());
}

// Runs each command twice on the same state, first as the window would and then through the
// mailbox, and wants the same answer to the byte. Where `known` is empty the test fixes no error
// of its own and asks only for agreement.
TEST_F(Control, AnswersAsTheWindowsCommandOfTheSameName) {
  struct Case {
    std::string_view name;
    state::PersistedState saved;
    ControlCommand command;
    std::optional<CoreError> known;  // what the command answers, where this test knows it
  };
  const Case cases[] = {
      {"cloud go on air while logged out", {}, kGoOnAir, std::nullopt},
      {"channel in standalone mode", standalone(), set_channel("news"), std::nullopt},
      {"blank channel in cloud mode", {}, set_channel("   "), std::nullopt},
      {"blank channel in standalone mode", standalone(), set_channel(" "), std::nullopt},
      {"logout while on air", standalone(true), kLogout, CoreError(Code::OnAir)},
      {"go on air while on air", standalone(true), kGoOnAir, CoreError(Code::AlreadyOnAir)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.saved);
    // A failed assertion inside start() does not end this test by itself.
    ASSERT_TRUE(core_);
    const auto by_window = window(c.command);
    ASSERT_FALSE(by_window) << "a refusal, which leaves the state for the second try";
    if (c.known) {
      EXPECT_EQ(by_window.error(), *c.known);
    }
    // The folder outlives each case, so a repeated id would find the result of an earlier one.
    const std::string id = "case-" + std::to_string(++n);
    drop(mailbox(), id, c.command);
    EXPECT_EQ(result(id), answer(by_window));
    stop();
  }
}

// Covers no mode chosen, the cloud role on air, and standalone both off and on air. A stop with
// nothing to stop succeeds as well.
TEST_F(Control, LocalStopAlwaysSucceeds) {
  state::PersistedState cloud;
  cloud.role_state.role = api::Role::OnAir;
  for (const auto& saved : {state::PersistedState{}, cloud, standalone(), standalone(true)}) {
    start(saved);
    drop(mailbox(), "stop", kLocalStop);
    EXPECT_EQ(result("stop"), kOk);
    EXPECT_FALSE(core_->busy());
    stop();
    // The id is the same in each round, so the old result has to go or the next round would read
    // it at once.
    fs::remove_all(mailbox());
  }
}

TEST_F(Control, HostileFilesInTheMailboxNeverHoldTheEngineUp) {
  start(standalone());
  fs::create_directory(mailbox());
  fs::permissions(mailbox(), fs::perms::owner_all);
  // Opening a pipe for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((mailbox() / "fifo.req.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "pipe", mailbox() / "link.req.json");
  // This one opens at once but its data never ends.
  fs::create_symlink("/dev/zero", mailbox() / "zero.req.json");
  // A valid request followed by 10 MiB of blanks: the JSON would parse, so only the size can keep
  // it from running.
  testkit::write_file(mailbox() / "x.req.json",
                      json::to_text(ControlRequest{"huge", kGoOnAir}) + std::string(10 << 20, ' '));
  fs::create_directory(mailbox() / "dir.req.json");
  // An ordinary request among the odd ones; its answer shows that the pass got through them.
  drop(mailbox(), "after", kLocalStop);

  EXPECT_EQ(result("after"), kOk);
  EXPECT_FALSE(fs::exists(mailbox() / "huge.res.json")) << "a file that large is never read";
  EXPECT_FALSE(on_air());
  // Waits because the result may appear before the last request files are gone.
  EXPECT_TRUE(testkit::eventually([&] {
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(mailbox()))
      left.insert(entry.path().filename());
    return left == std::set<std::string>{"after.res.json"};
  })) << "every request file was taken";
  EXPECT_TRUE(fs::exists(dir_ / "pipe")) << "what a link points to stays";

  // A second request needs a later pass, so its answer shows that the loop goes on.
  drop(mailbox(), "still", kGoOnAir);
  EXPECT_EQ(result("still"), kOk) << "the mailbox is still served";
  EXPECT_TRUE(on_air());
  stop();
}

TEST_F(Control, ASlowCommandHoldsTheMailboxUntilItEnds) {
  auto service = testkit::FakeService::start();
  start({}, service->url());
  auto login = core_
                   ->start_task(&flows::login, std::string(testkit::RadioModel::kUser),
                                std::string(testkit::RadioModel::kPassword), std::nullopt)
                   .wait_blocking();
  ASSERT_TRUE(login && *login);
  // The service keeps the logout's reply back, which leaves the mailbox task waiting in the middle
  // of that command.
  service->hold("logout/");
  drop(mailbox(), "out", kLogout);
  // Only once the logout has reached the service is it certain that the stop request arrives
  // during the command and not in the same pass.
  ASSERT_TRUE(service->wait_held("logout/", 1));
  drop(mailbox(), "stop", kLocalStop);
  // Many passes' time: none of them may look at the mailbox while the logout waits.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(mailbox() / "stop.req.json"));
  EXPECT_TRUE(results_in(mailbox()).empty());

  // Both answers follow now: the logout ends, and the next pass takes the waiting stop.
  service->release("logout/");
  EXPECT_EQ(result("out"), kOk);
  EXPECT_EQ(result("stop"), kOk);
  EXPECT_FALSE(core_->with_state([](const State& s) { return s.token.has_value(); }));
}

// Another process of the user, as a second start of the program would be.
class ControlFromAnotherProcess : public Control {
 protected:
  // The child's one line: the result record as read, or the send error.
  std::string send(std::vector<std::string> args) {
    int fds[2];
    // Close-on-exec keeps the child from inheriting stray copies of either end; a stray write end
    // would hold off the end of input below.
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    testkit::process::Spawn launch;
    launch.argv = {KORVALE_CONTROL_SEND, dir_.path().string()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.out = fds[1];
    // Errors go to the test's own error output and stay out of the returned line.
    launch.err = 2;
    const auto pid = testkit::process::spawn(launch);
    ::close(fds[1]);
    std::string out;
    if (pid) {
      char buffer[512];
      // Reads until every write end is closed, which is why the parent closes its own first. A
      // read that returns -1 is tried again.
      for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
      }
      // Waits only after reading everything, so the child cannot get stuck on a full pipe.
      EXPECT_EQ(testkit::process::wait_exit(*pid, 60'000), 0) << out;
    } else {
      ADD_FAILURE() << pid.error();
    }
    ::close(fds[0]);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(ControlFromAnotherProcess, GoesOnAirStopsAndLogsOut) {
  auto service = testkit::FakeService::start();
  start(standalone(), service->url());

  EXPECT_EQ(send({"go_on_air"}), kOk);
  EXPECT_TRUE(on_air());
  // Kept from before the stop, so that its signal can still be checked after the engine has let
  // the sender go.
  const auto sender = fakes_.sinks->sender("a");
  ASSERT_TRUE(sender);
  EXPECT_FALSE(sender->stop_signalled());

  EXPECT_EQ(send({"local_stop"}), kOk);
  EXPECT_FALSE(on_air());
  EXPECT_TRUE(sender->stop_signalled());

  auto login = core_
                   ->start_task(&flows::login, std::string(testkit::RadioModel::kUser),
                                std::string(testkit::RadioModel::kPassword), std::nullopt)
                   .wait_blocking();
  ASSERT_TRUE(login && *login);
  EXPECT_EQ(send({"logout"}), kOk);
  EXPECT_FALSE(core_->with_state([](const State& s) { return s.token.has_value(); }));
  // The logout went to the service exactly once.
  EXPECT_EQ(service->requests("logout/").size(), 1u);

  // The window's answer is taken first and the child must report the same; the test does not say
  // which answer that is.
  const auto by_window = window(set_channel("news"));
  EXPECT_EQ(send({"set_channel", "news"}), answer(by_window));
}

}  // namespace
}  // namespace korvale::engine
