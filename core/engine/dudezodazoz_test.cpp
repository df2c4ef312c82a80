/*
 * Checks what a program above the engine can rely on: who holds the data directory, what snapshots
 * show, what still answers after a shutdown, where a login leaves its token and how a command
 * reaches an engine in another process. The fixture's tests share one scratch directory and one
 * set of fakes between successive starts, so a second engine finds what the first one left. A
 * running engine holds the directory, so a test shuts it down before starting the next. The tests
 * of remote commands start no engine; a thread plays the other side of the mailbox in the same
 * directory.
 */
#include "core/engine/dudezodazoz.hpp"
#include "core/engine/kernel/snapshot.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/control/mailbox.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "core/json/json.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/runtime/runtime_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using Code = CoreError::Code;

CoreError other(std::string text) { return CoreError(Code::Other, std::move(text)); }

// Name, size and modification time of every file under the directory.
std::map<std::string, std::string> listing(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Directories are listed too, and count as size 0 because file_size is not meaningful for
    // them. Their modification time still tells when an entry was added or removed.
    const auto size = entry.is_regular_file() ? entry.file_size() : 0;
    // A 12-byte file becomes "12@" followed by its time in clock ticks, so rewriting the same
    // bytes still shows as a change. The map sorts by relative path, which makes two listings
    // comparable whatever order the iterator used.
    files[entry.path().lexically_relative(dir).string()] =
        std::to_string(size) + "@" +
        std::to_string(entry.last_write_time().time_since_epoch().count());
  }
  return files;
}

class Facade : public ::testing::Test {
 protected:
  // Throws instead of asserting, since a fatal assertion cannot be used in a function that returns
  // a value; GoogleTest reports the exception as a failure. What comes back is a copy of the
  // handle, which shares the engine with the one going out of scope.
  Dudezodazoz start() {
    auto engine = Dudezodazoz::start(testkit::engine_options(dir_.path()), fakes_.deps());
    if (!engine) throw std::runtime_error(api::to_string(engine.error()));
    return *engine;
  }
  template <class T>
  T await(asio::awaitable<T> call) {
    return runtime::testkit::await_on(caller_.handle(), std::move(call));
  }

  // Declared first and so destroyed last: the directory outlives the fakes and the runtime.
  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  runtime::Runtime caller_ = runtime::testkit::make_runtime("test-caller", 1);
};

TEST_F(Facade, CopiesShareTheEngineAndHaveSeenWhatTheOriginalSaw) {
  auto engine = start();
  EXPECT_FALSE(engine.snapshots().has_changed()) << "the start's publish counts as seen";
  EXPECT_EQ(engine.snapshots().borrow()->device_name, "studio-pc");
  EXPECT_FALSE(engine.busy());
  EXPECT_EQ(engine.role(), api::Role::Standby);
  EXPECT_EQ(engine.levels().latest().peak_db[1], -120.0f);

  auto copy = engine;
  EXPECT_FALSE(copy.snapshots().has_changed());
  engine.shutdown();
  EXPECT_FALSE(Dudezodazoz::instance_running(dir_.path())) << "the copy's engine is stopped too";
  // The engine is already stopped through the original handle, so this second shutdown has to
  // return without harm.
  copy.shutdown();
}

TEST_F(Facade, RefreshListsTheInputsAfresh) {
  auto engine = start();
  // The device appears after the start, so a list kept from then would not contain it.
  fakes_.inputs->set_devices({api::InputDeviceInfo{.name = "mic-1"}});
  EXPECT_EQ(engine.refresh_input_devices().size(), 1u);
  engine.shutdown();
}

TEST_F(Facade, AfterShutdownQueriesAnswerMutatorsFailAndNothingIsWritten) {
  auto engine = start();
  // A copy of the value, so that the later comparison does not read the same object twice.
  const auto last_published = *engine.snapshots().borrow();
  engine.shutdown();
  // Taken after the shutdown, because the shutdown itself changes the directory, for instance by
  // removing the snapshot file.
  const auto files = listing(dir_.path());

  // The awaited calls run as tasks of the engine's runtime, so with that runtime stopped they end
  // as cancelled tasks. The direct calls further down find the stop themselves and answer with a
  // text of their own.
  EXPECT_EQ(await(engine.go_on_air()).error(),
            other("core task failed: task cancelled: the runtime stopped"));
  EXPECT_EQ(await(engine.logout()).error(),
            other("core task failed: task cancelled: the runtime stopped"));
  EXPECT_EQ(await(engine.test_connection(api::ServerProfile{}, "pw")).error(),
            other("core task failed: task cancelled: the runtime stopped"));

  const auto stopped = other("the engine has stopped");
  EXPECT_EQ(engine.set_mode(api::Mode::Standalone).error(), stopped);
  EXPECT_EQ(engine.save_profile(api::ServerProfile{}, "pw").error(), stopped);
  EXPECT_EQ(engine.delete_profile("p1").error(), stopped);
  EXPECT_EQ(engine.set_loudness(true, -14.0f).error(), stopped);
  EXPECT_EQ(engine.reserve_maintenance().error(), stopped);
  // These four return nothing to check; a trace of them would show in the published snapshot or in
  // the directory listing compared below.
  engine.local_stop();
  engine.set_manual_title("After hours");
  engine.set_nowplaying_file(dir_ / "np.txt");
  engine.pin_input_device("mic-1");

  EXPECT_FALSE(engine.busy());
  EXPECT_EQ(engine.role(), api::Role::Standby);
  EXPECT_EQ(engine.snapshot().app_version, "1.4.0");
  EXPECT_TRUE(engine.list_profiles().empty());
  EXPECT_EQ(*engine.snapshots().borrow(), last_published);
  EXPECT_EQ(listing(dir_.path()), files) << "nothing writes to the data directory";
}

TEST_F(Facade, RunningSnapshotOnlyWhileAnEngineHoldsTheDirectory) {
  const auto file = dir_ / kSnapshotFileName;
  api::Snapshot old;
  old.app_version = "0.9.0";
  testkit::write_file(file, json::to_text(old, json::Layout::compact));
  EXPECT_FALSE(Dudezodazoz::running_snapshot(dir_.path())) << "an old file of no engine";

  auto engine = start();
  const auto shown = engine.snapshot();
  // The test writes the file itself, so it need not wait for the engine to do so.
  testkit::write_file(file, json::to_text(shown, json::Layout::compact));
  EXPECT_EQ(Dudezodazoz::running_snapshot(dir_.path()), shown);
  testkit::write_file(file, "{\"appVersion\":");
  EXPECT_FALSE(Dudezodazoz::running_snapshot(dir_.path())) << "a file that does not read";

  engine.shutdown();
  EXPECT_FALSE(std::filesystem::exists(file)) << "shutdown removes it";
  // The same content was accepted while the engine ran; the only difference now is that no engine
  // holds the directory.
  testkit::write_file(file, json::to_text(shown, json::Layout::compact));
  EXPECT_FALSE(Dudezodazoz::running_snapshot(dir_.path()));
}

TEST_F(Facade, StartPassive) {
  auto engine = Dudezodazoz::start_passive(testkit::engine_options(dir_.path()), fakes_.deps());
  ASSERT_TRUE(engine) << api::to_string(engine.error());
  // A passive engine leaves the audio side unstarted, yet it holds the data directory like a full
  // one.
  EXPECT_EQ(fakes_.audio->starts(), 0u);
  EXPECT_EQ(engine->snapshot().input.state, api::InputState::None);
  EXPECT_TRUE(Dudezodazoz::instance_running(dir_.path()));
  engine->shutdown();
}

TEST_F(Facade, ALoginKeepsTheTokenInTheCredentialStoreAndARefusedOneNothing) {
  auto service = testkit::FakeService::start();
  service->radio().set_config(testkit::ServiceConfig{});
  auto options = testkit::engine_options(dir_.path());
  options.backend_url = service->url();
  auto engine = Dudezodazoz::start(options, fakes_.deps());
  ASSERT_TRUE(engine) << api::to_string(engine.error());
  // Opens a new store on each call, so the answer comes from what was really kept and not from the
  // running engine's memory.
  const auto stored_token = [&] {
    auto store = secrets::SecretStore::open(dir_.path(), fakes_.keyring);
    return store.get(kDeviceTokenKey);
  };

  const auto refused = await(engine->login("dj", "not-the-password", std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), Code::InvalidCredentials);
  EXPECT_FALSE(engine->snapshot().logged_in);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_TRUE(service->requests("config/").empty());

  const auto in = await(engine->login(std::string(testkit::RadioModel::kUser),
                                      std::string(testkit::RadioModel::kPassword), std::nullopt));
  ASSERT_TRUE(in) << api::to_string(in.error());
  const auto device = service->radio().device_id_of(options.device_name);
  ASSERT_TRUE(device);
  const api::RadioRef radio{"radio-1", "Radio One"};
  EXPECT_EQ(
      in->outcome,
      (decltype(in->outcome){api::LoginOutcome::LoggedIn{.radio = radio, .device_id = *device}}));
  // The published snapshot may trail the login's answer, so the test waits for the flag before it
  // reads the other fields.
  ASSERT_TRUE(testkit::eventually([&] { return engine->snapshots().borrow()->logged_in; }));
  const auto shown = engine->snapshot();
  EXPECT_EQ(shown.radio, radio);
  EXPECT_EQ(shown.device_id, device);
  EXPECT_EQ(shown.config_version, "cfg-1") << "the configuration was fetched with the login";
  EXPECT_EQ(stored_token(), service->radio().token_of(*device));
  EXPECT_FALSE(std::filesystem::exists(dir_ / kSecretsFileName)) << "not in a file";
  engine->shutdown();

  // The next start reads the token back and is logged in at once.
  auto again = Dudezodazoz::start(options, fakes_.deps());
  ASSERT_TRUE(again) << api::to_string(again.error());
  EXPECT_TRUE(again->snapshot().logged_in);
  again->shutdown();
}

// Plays the control task of an engine in another process: answers every request it takes with
// the same result and keeps the commands, to be read once it has stopped.
class Answerer {
 public:
  // The directory and the answer are captured by value, so the thread does not depend on the
  // constructor's arguments staying alive.
  Answerer(std::filesystem::path data_dir, control::ControlResult answer)
      : thread_([this, dir = std::move(data_dir), answer](std::stop_token stop) {
          // Lives as long as the loop, so what the mailbox remembers carries over from one poll to
          // the next.
          control::MailboxMemory memory;
          while (!stop.stop_requested()) {
            for (const auto& request : control::take_requests(dir, memory)) {
              seen_.push_back(request.command);
              control::write_result(dir, request.id, answer);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}

  // Joining before the list is read is what makes it usable without a lock. It works once: a
  // second join on the finished thread would throw.
  std::vector<control::ControlCommand> stop() {
    thread_.request_stop();
    thread_.join();
    return seen_;
  }

 private:
  // Must stay above the thread: it then exists before the thread starts writing to it, and the
  // thread is joined before it is destroyed.
  std::vector<control::ControlCommand> seen_;
  std::jthread thread_;
};

TEST(ControlRunning, TheAnswerBecomesSuccessOrAnError) {
  // The last case has neither success nor an error, and the caller still gets an error, with the
  // general text "command failed".
  const struct {
    control::ControlResult answer;
    Dudezodazoz::Result<void> want;
  } cases[] = {
      {{true, std::nullopt}, {}},
      {{false, CoreError(Code::NotLoggedIn)}, std::unexpected(CoreError(Code::NotLoggedIn))},
      {{false, CoreError(Code::Backend, "HTTP 503")},
       std::unexpected(CoreError(Code::Backend, "HTTP 503"))},
      {{false, std::nullopt}, std::unexpected(other("command failed"))},
  };
  const control::ControlCommand news{control::ControlCommand::SetChannel{"news"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(json::to_text(c.answer));
    testkit::TempDir dir;
    Answerer answerer(dir.path(), c.answer);
    EXPECT_EQ(Dudezodazoz::control_running(dir.path(), news), c.want);
    EXPECT_EQ(answerer.stop(), std::vector{news});
    EXPECT_TRUE(std::filesystem::is_empty(dir / "control")) << "both files are gone";
  }
}

TEST(ControlRunning, AFailureToAskComesBackUnchanged) {
  testkit::TempDir dir;
  // A plain file stands where the mailbox needs a directory, so the request cannot be left and
  // nobody has to answer it.
  testkit::write_file(dir / "control", "");
  const auto error = Dudezodazoz::control_running(dir.path(), {control::ControlCommand::Logout{}});
  EXPECT_EQ(error.error().code(), Code::Storage);
}

}  // namespace
}  // namespace korvale::engine
