/*
 * Checks how a call travels from its JSON envelope and caller's address, through argument reading
 * and engine access, to a body and exactly one recorded reply. Most dispatcher tests use a fixture
 * whose engine, cell error and task pool are plain members, so a test can change them between
 * calls on one dispatcher. Its pool is an io_context that moves only when the test polls it, which
 * makes the order of task replies predictable; one test uses a real thread pool and has to wait
 * instead. Task bodies reach their gates or their pool through global pointers, which must be set
 * before the dispatch and outlive the tasks.
 */
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "app/base/command_error.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/origin.hpp"
#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app::commands {
namespace {

// Must match the fixture's initial cell_ in code and message, since tests compare it with the
// answer given while no engine is set.
const std::string kStarting =
    shell_error_json("core_unavailable", "the audio core is still starting");

// Throws on malformed text, so a typo in a test literal ends that test with the parser's message
// instead of passing for a refused call.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error(v.error().message);
  return *v;
}

// Argument errors are plain text, unlike the JSON that shell_error_json builds, and name the
// failing argument before the command.
std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The answer for a known command with no body registered. Tests also use it as proof that a call
// got past argument reading and engine access.
std::string unavailable(std::string_view name) {
  return shell_error_json("other", fmt::format("command {} is not available", name));
}

// Valid arguments for every argument of a row.
json::Value valid_args(const CommandSpec& command) {
  // Optional arguments are filled in too, so a call made with these reaches the steps after
  // argument reading, whatever the row.
  json::Value args = json::Value::empty_object();
  for (const auto& a : command.args) {
    json::Value v;
    switch (a.kind) {
      case ArgKind::text:
      case ArgKind::optional_text:
        v = json::Value::from_string("x");
        break;
      case ArgKind::boolean:
      case ArgKind::optional_boolean:
        v = json::Value::from_bool(true);
        break;
      case ArgKind::number:
        v = json::Value::from_number(-3.5);
        break;
      case ArgKind::mode:
        // Has to be a real mode name; the "x" used for text would be refused as an unknown variant
        // before engine access.
        v = json::Value::from_string("standalone");
        break;
      case ArgKind::profile:
      case ArgKind::labels:
        // An empty object is enough for both kinds, as the `{"profile":{}}` and `{"labels":{}}`
        // rows of the ReadArgs table show.
        v = json::Value::empty_object();
        break;
    }
    args.object.emplace_back(std::string(a.key), std::move(v));
  }
  return args;
}

// Where the answers of one test land; a reply may be answered on a pool thread.
class Answers {
 public:
  // Reserves the next slot at once, so answers[0] belongs to the first reply() call even if it is
  // answered last. The callback keeps an index, not a reference, because a later reply() may
  // reallocate the vector, and it shares the state so that a late answer still has somewhere to go
  // after Answers is gone.
  Reply reply() {
    std::lock_guard lock(state_->mutex);
    const std::size_t slot = state_->outcomes.size();
    state_->outcomes.emplace_back(std::nullopt);
    return Reply([state = state_, slot](Answer o) {
      std::lock_guard answering(state->mutex);
      state->outcomes[slot] = std::move(o);
    });
  }
  // Returns a copy taken under the lock; an empty optional means not answered yet. The index is
  // not checked, so it must be that of a reply already handed out.
  std::optional<Answer> operator[](std::size_t i) const {
    std::lock_guard lock(state_->mutex);
    return state_->outcomes[i];
  }
  // Counts filled slots, whether they hold a value or an error, so a test on a real pool can wait
  // for a number of replies.
  std::size_t answered() const {
    std::lock_guard lock(state_->mutex);
    return std::ranges::count_if(state_->outcomes, [](const auto& o) { return o.has_value(); });
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::optional<Answer>> outcomes;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The engine cell as the dispatcher sees it, and a task pool that the test runs by hand.
class Dispatch : public ::testing::Test {
 protected:
  // Both callbacks capture the fixture and read its members at each call, so changes to engine_,
  // cell_ or pool_stopped_ take effect on a dispatcher already made. The dispatcher must not be
  // used after the fixture is gone.
  Dispatcher make() {
    return Dispatcher({nullptr,
                       [this]() -> EngineAccess {
                         // Counted before the outcome is chosen, so failed accesses count too.
                         ++accesses_;
                         if (engine_) return *engine_;
                         return std::unexpected(cell_);
                       },
                       [this](asio::awaitable<void> task) {
                         // Returning false destroys the task unrun, together with the reply it
                         // carries.
                         if (pool_stopped_) return false;
                         asio::co_spawn(*io_, std::move(task), asio::detached);
                         return true;
                       }});
  }
  // Sends a call and runs the pool until nothing is left to do.
  Answer call(const Dispatcher& d, std::string_view name, const json::Value& args) {
    Answers answers;
    d.dispatch(name, args, answers.reply());
    // An io_context that has run out of work stays stopped, and poll() would then return at once
    // without running the new task; restart() clears that state for the second and later calls.
    io_->restart();
    io_->poll();
    EXPECT_TRUE(answers[0]) << name;
    // The fallback lets a missing answer show up as a failed expectation, instead of reading an
    // empty optional.
    return answers[0].value_or(Answer(std::unexpected(std::string("no answer"))));
  }

  // Held by pointer so that a test can destroy the pool while tasks still wait in it.
  std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>();
  bool pool_stopped_ = false;
  // What engine access answers while engine_ is empty; once engine_ is set this is ignored.
  CommandError cell_ = shell_error("core_unavailable", "the audio core is still starting");
  std::optional<engine::Dudezodazoz> engine_;
  int accesses_ = 0;
};

// Adding or removing a command, or changing how it runs, means updating the counts here: 35 rows,
// 17 of them inline. The length limits are tight, as "login" has 5 characters and
// "pick_nowplaying_file" has 20.
TEST(CommandTable, HoldsTheThirtyFiveNamesOnce) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 35u);
  std::set<std::string_view> names;
  std::size_t inline_count = 0;
  for (const auto& c : table) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 5u);
    EXPECT_LE(c.name.size(), 20u);
    // Compares addresses, so the lookup has to return the table's own row and not a copy.
    EXPECT_EQ(find_command(c.name), &c);
    inline_count += c.runs == Runs::inline_body;
  }
  EXPECT_EQ(inline_count, 17u);
}

// Names match byte for byte, with no trimming, case folding or prefix match, and the refusal
// repeats the name as sent. The zero access count at the end shows that the lookup comes before
// engine access.
TEST_F(Dispatch, UnknownNamesAreNotFoundAsSent) {
  const auto d = make();
  for (std::string_view name : {"GET_SNAPSHOT", "get_snapshot ", " get_snapshot", "Get_Snapshot",
                                "plugin:x", "plugin:event|listen", "", "getsnapshot",
                                "list_input_devices_x", "list_input_devices__x"}) {
    auto answer = call(d, name, json::Value::empty_object());
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), fmt::format("Command {} not found", name));
  }
  EXPECT_EQ(accesses_, 0);
}

// A type error gives the column where the value ends: in `{"slug":null}` the value fills columns 9
// to 12, so the error says 12, and `{"mode":{"standalone":null}}` gives 27, the inner closing
// brace. A missing key has no position. read_args gets only the parsed value, so positions must
// survive parsing. An optional argument accepts both absence and null, while a required one
// refuses both with different reasons.
TEST(ReadArgs, EachKindAbsentNullWrongAndValid) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::optional<std::string> error;  // the reason, or none when the arguments read
  };
  const Case cases[] = {
      {"set_channel", "{}", "command set_channel missing required key slug"},
      {"set_channel", R"({"slug":null})",
       "invalid type: null, expected a string at line 1 column 12"},
      {"set_channel", R"({"slug":7})",
       "invalid type: integer, expected a string at line 1 column 9"},
      {"set_channel", R"({"slug":"jazz"})", std::nullopt},
      {"set_input_device", "{}", std::nullopt},
      {"set_input_device", R"({"device":null})", std::nullopt},
      {"set_input_device", R"({"device":false})",
       "invalid type: boolean, expected a string or null at line 1 column 15"},
      {"set_autostart", "{}", "command set_autostart missing required key enabled"},
      {"set_autostart", R"({"enabled":null})",
       "invalid type: null, expected a boolean at line 1 column 15"},
      {"set_autostart", R"({"enabled":"true"})",
       "invalid type: string, expected a boolean at line 1 column 17"},
      {"set_autostart", R"({"enabled":true})", std::nullopt},
      {"list_input_devices", "{}", std::nullopt},
      {"list_input_devices", R"({"refresh":null})", std::nullopt},
      {"list_input_devices", R"({"refresh":1})",
       "invalid type: integer, expected a boolean or null at line 1 column 12"},
      {"set_gain_db", "{}", "command set_gain_db missing required key gainDb"},
      {"set_gain_db", R"({"gainDb":null})", "invalid type: null, expected f32 at line 1 column 14"},
      {"set_gain_db", R"({"gainDb":"3"})",
       "invalid type: string, expected f32 at line 1 column 13"},
      {"set_gain_db", R"({"gainDb":3})", std::nullopt},
      {"set_mode", "{}", "command set_mode missing required key mode"},
      {"set_mode", R"({"mode":null})",
       "invalid type: null, expected enum Mode at line 1 column 12"},
      {"set_mode", R"({"mode":{"standalone":null}})",
       "invalid type: map, expected enum Mode at line 1 column 27"},
      {"set_mode", R"({"mode":"Standalone"})",
       "unknown variant `Standalone`, expected `korvale` or `standalone` at line 1 column 20"},
      {"set_mode", R"({"mode":"standalone"})", std::nullopt},
      {"save_profile", R"({"password":"pw"})", "command save_profile missing required key profile"},
      {"save_profile", R"({"profile":null})",
       "invalid type: null, expected struct ServerProfile at line 1 column 15"},
      {"save_profile", R"({"profile":["p1"]})",
       "invalid type: sequence, expected struct ServerProfile at line 1 column 17"},
      {"save_profile", R"({"profile":{}})", std::nullopt},
      {"set_shell_labels", R"({"labels":[]})",
       "invalid type: sequence, expected struct ShellLabels at line 1 column 12"},
      {"set_shell_labels", R"({"labels":{"show":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 19"},
      {"set_shell_labels", R"({"labels":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    const CommandSpec* command = find_command(c.command);
    ASSERT_NE(command, nullptr);
    // The expected error names the command's first argument, so a row added here must fail on that
    // one. The save_profile row without a profile works because profile comes first.
    const std::string key(command->args.front().key);
    auto read = read_args(*command, parse(c.args));
    if (c.error) {
      ASSERT_FALSE(read) << c.command << " " << c.args;
      EXPECT_EQ(read.error(), invalid(key, c.command, *c.error)) << c.args;
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // successful read.
      EXPECT_TRUE(read) << c.command << " " << c.args << ": " << read.error();
    }
  }
}

TEST(ReadArgs, ValuesAsTheBodiesSeeThem) {
  auto login = read_args(*find_command("login"), parse(R"({"username":"ana","password":"pw"})"));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->text("username"), "ana");
  EXPECT_EQ(login->optional_text("radio"), std::nullopt);

  // An integer reads as a float and the unknown key foo is ignored. A number beyond the float
  // range, such as 1e39 against a maximum near 3.4e38, becomes infinity with its sign kept rather
  // than an error, so bodies must expect infinite gains.
  for (const auto& [text, gain] : std::vector<std::pair<std::string_view, float>>{
           {R"({"gainDb":3})", 3.0f},
           {R"({"gainDb":3.5,"foo":1})", 3.5f},
           {R"({"gainDb":1e39})", INFINITY},
           {R"({"gainDb":-1e39})", -INFINITY},
       }) {
    auto read = read_args(*find_command("set_gain_db"), parse(text));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->number("gainDb"), gain) << text;
  }
  auto mode = read_args(*find_command("set_mode"), parse(R"({"mode":"korvale"})"));
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->mode("mode"), api::Mode::Korvale);
}

// The repeated foo is tolerated because the command doesn't know it; the repeated gainDb fails at
// column 38, where its second value ends. The parsed object must therefore keep both entries. The
// password case guards against a secret leaking into an error that may be shown or logged.
TEST(ReadArgs, KnownKeyTwiceFailsAndWrongTypesNeverShowTheValue) {
  auto twice =
      read_args(*find_command("set_gain_db"), parse(R"({"foo":1,"foo":2,"gainDb":1,"gainDb":2})"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(),
            invalid("gainDb", "set_gain_db", "duplicate field `gainDb` at line 1 column 38"));

  auto secret = read_args(*find_command("login"),
                          parse(R"({"username":"ana","password":["hunter2-secret"]})"));
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().find("hunter2"), std::string::npos) << secret.error();
}

// Key order in the envelope doesn't matter. Absent and null args both become an empty object, so
// later steps can rely on an object, but an array is refused, as is a cmd that is missing or not a
// string.
TEST(ParseCall, ReadsTheEnvelopeAbsentOrNullArgsAreEmpty) {
  auto plain = parse_call(R"({"cmd":"get_snapshot"})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "get_snapshot");
  EXPECT_TRUE(plain->args.is_object() && plain->args.object.empty());
  auto null_args = parse_call(R"({"cmd":"go_on_air","args":null})");
  ASSERT_TRUE(null_args);
  EXPECT_TRUE(null_args->args.is_object());
  auto args = parse_call(R"({"args":{"slug":"jazz"},"cmd":"set_channel"})");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->args.find("slug")->string, "jazz");
  for (std::string_view bad : {"", "[]", "nope", R"({"cmd":3})", R"({"args":{}})",
                               R"({"cmd":"set_channel","args":["jazz"]})"}) {
    EXPECT_FALSE(parse_call(bad)) << bad;
  }
}

// The bad mode leaves the access count at zero. The valid one gets as far as the cell and returns
// its error, which shows that only the argument stopped the first call.
TEST_F(Dispatch, ModeIsReadBeforeEngineAccess) {
  const auto d = make();
  auto answer = call(d, "set_mode", parse(R"({"mode":"Standalone"})"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(
      answer.error().starts_with("invalid args `mode` for command `set_mode`: unknown "
                                 "variant `Standalone`"))
      << answer.error();
  EXPECT_EQ(accesses_, 0);
  EXPECT_EQ(call(d, "set_mode", parse(R"({"mode":"standalone"})")).error(), kStarting);
}

// Every engine-backed row, inline or task, answers the cell's state before its body; the others
// never ask the cell.
TEST_F(Dispatch, EngineAccessForEveryEngineBackedName) {
  // Declared first so that it is destroyed last, after the fakes and the engine that was started
  // with its path.
  testkit::TempDir dir;
  auto fakes = testkit::make_engine_fakes();
  auto started = engine::Dudezodazoz::start(testkit::engine_options(dir.path()), fakes.deps());
  ASSERT_TRUE(started) << api::to_string(started.error());
  const auto d = make();
  // Three different errors, so an answer that was fixed in the dispatcher instead of taken from
  // the cell would fail at least two of them.
  const CommandError stored =
      core_error(api::CoreError(api::CoreError::Code::Storage, "disk full"));
  const CommandError starting = cell_;
  const CommandError panicked =
      shell_error("core_unavailable", "the audio core panicked while starting");
  for (const auto& command : command_table()) {
    const json::Value args = valid_args(command);
    if (command.access != Access::engine) {
      // Reset for each row because earlier engine-backed rows have raised the count.
      accesses_ = 0;
      EXPECT_EQ(call(d, command.name, args).error(), unavailable(command.name)) << command.name;
      EXPECT_EQ(accesses_, 0) << command.name;
      continue;
    }
    for (const auto& cell : {starting, stored, panicked}) {
      // The previous engine-backed row left an engine in place, and while one is set the cell's
      // error is not returned.
      engine_.reset();
      cell_ = cell;
      EXPECT_EQ(call(d, command.name, args).error(), to_json(cell)) << command.name;
    }
    engine_ = *started;
    // No body is registered on this dispatcher, so "not available" here means that engine access
    // succeeded and the call went on to look for its body.
    EXPECT_EQ(call(d, command.name, args).error(), unavailable(command.name)) << command.name;
  }
  engine_.reset();
  started->shutdown();
}

// A stand-in task body that waits until the test opens its gate, then answers its gain.
std::map<float, std::unique_ptr<asio::steady_timer>>* gates = nullptr;

// The gain doubles as the key of the gate, so each value sent needs its own timer in the map; at()
// throws for one that is missing.
asio::awaitable<Outcome> gated_gain(Request request) {
  const float gain = request.args.number("gainDb");
  asio::error_code ec;
  // The timers are set to the latest possible time, so cancelling is what opens a gate. Cancelling
  // ends the wait with an error code, which redirect_error stores in ec instead of throwing, and
  // the body goes on.
  co_await gates->at(gain)->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return gain;
}

// Sends gain 1 and then 2 but opens gate 2 first. Slot 1 must fill with "2.0" while slot 0 stays
// empty, so a slow task doesn't hold back a later one.
TEST_F(Dispatch, TaskRepliesComeBackInTheOrderTheTasksEnd) {
  engine_ = std::nullopt;
  testkit::TempDir dir;
  auto fakes = testkit::make_engine_fakes();
  auto started = engine::Dudezodazoz::start(testkit::engine_options(dir.path()), fakes.deps());
  ASSERT_TRUE(started);
  engine_ = *started;
  std::map<float, std::unique_ptr<asio::steady_timer>> timers;
  for (float g : {1.0f, 2.0f}) {
    timers[g] = std::make_unique<asio::steady_timer>(*io_, asio::steady_timer::time_point::max());
  }
  gates = &timers;
  auto d = make();
  ASSERT_TRUE(d.add("set_gain_db", &gated_gain));
  Answers answers;
  d.dispatch("set_gain_db", parse(R"({"gainDb":1})"), answers.reply());
  d.dispatch("set_gain_db", parse(R"({"gainDb":2})"), answers.reply());
  // Both bodies must reach their waits before a gate is opened: cancel() affects only waits
  // already pending, so an earlier cancel would be lost and the body would wait on.
  io_->poll();
  EXPECT_EQ(answers.answered(), 0u);
  timers[2.0f]->cancel();
  io_->poll();
  ASSERT_TRUE(answers[1]);
  EXPECT_EQ(*answers[1], Answer("2.0"));
  EXPECT_FALSE(answers[0]);
  timers[1.0f]->cancel();
  io_->poll();
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(*answers[0], Answer("1.0"));
  gates = nullptr;
  engine_.reset();
  started->shutdown();
}

// Covers two ways to lose a task: the pool refuses it, or the pool is destroyed while the task is
// suspended. In both, destroying the task must still produce the "ended without an answer" error,
// so the caller isn't left waiting.
TEST_F(Dispatch, ATaskThatNeverEndsOrNeverStartsStillAnswers) {
  auto d = make();
  auto timer = std::make_unique<asio::steady_timer>(*io_, asio::steady_timer::time_point::max());
  std::map<float, std::unique_ptr<asio::steady_timer>> timers;
  timers[5.0f] = std::move(timer);
  gates = &timers;
  testkit::TempDir dir;
  auto fakes = testkit::make_engine_fakes();
  auto started = engine::Dudezodazoz::start(testkit::engine_options(dir.path()), fakes.deps());
  ASSERT_TRUE(started);
  engine_ = *started;
  ASSERT_TRUE(d.add("set_gain_db", &gated_gain));
  const std::string dropped = shell_error_json("other", "the command ended without an answer");
  Answers answers;
  pool_stopped_ = true;
  d.dispatch("set_gain_db", parse(R"({"gainDb":5})"), answers.reply());
  // No poll comes before this check, because a refused task has to be answered by the time
  // dispatch returns.
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->error(), dropped);

  pool_stopped_ = false;
  d.dispatch("set_gain_db", parse(R"({"gainDb":5})"), answers.reply());
  io_->poll();
  EXPECT_FALSE(answers[1]);
  // The timers use the io_context, so they must be destroyed before it. This cancels the wait, but
  // nobody polls afterwards, so the body does not resume.
  timers.clear();  // the timer goes first; its wait never ends
  io_.reset();     // the pool goes away with the task still waiting
  gates = nullptr;
  engine_.reset();
  started->shutdown();
  ASSERT_TRUE(answers[1]);
  EXPECT_EQ(answers[1]->error(), dropped);
}

// Gives the task body below its pool, as a body receives only its request. It must stay set until
// that pool has shut down.
runtime::Handle* blocking_pool = nullptr;

std::string burn() { throw std::runtime_error("disk on fire"); }

// The exception thrown on the blocking thread comes out of the co_await, so the co_return is not
// reached and the dispatcher has to catch what leaves the body.
asio::awaitable<Outcome> blocking_profiles(Request) {
  std::string text = co_await blocking_pool->run_blocking(&burn);
  co_return text;
}

// One body throws from a blocking job and the other directly inline; both must become an "other"
// error carrying the exception's text. Engine access always fails here with "no engine", so
// getting the exceptions' own texts also shows that these two commands don't ask for the engine.
TEST(DispatchOnThePool, AThrowingBlockingJobAnswersOther) {
  auto pool = runtime::Runtime::create({.name = "test-shell", .workers = 2});
  ASSERT_TRUE(pool);
  auto handle = pool->handle();
  blocking_pool = &handle;
  Dispatcher d({nullptr,
                [] { return EngineAccess(std::unexpected(shell_error("other", "no engine"))); },
                [handle](asio::awaitable<void> task) { return handle.spawn(std::move(task)); }});
  ASSERT_TRUE(d.add("pick_nowplaying_file", &blocking_profiles));
  ASSERT_TRUE(
      d.add("get_app_info", [](Request&) -> Outcome { throw std::logic_error("bad state"); }));
  Answers answers;
  d.dispatch("pick_nowplaying_file", json::Value::empty_object(), answers.reply());
  d.dispatch("get_app_info", json::Value::empty_object(), answers.reply());
  // The replies may come from pool threads at any moment, so both must be in before the slots are
  // read.
  ASSERT_TRUE(testkit::eventually([&] { return answers.answered() == 2; }));
  EXPECT_EQ(answers[0]->error(), shell_error_json("other", "disk on fire"));
  EXPECT_EQ(answers[1]->error(), shell_error_json("other", "bad state"));
  pool->shutdown();
  blocking_pool = nullptr;
}

// add() returns false for a name outside the table and for a body whose kind differs from the
// row's, inline or task. The ui_log calls then show that a text result is answered as a quoted
// JSON string, and that a missing argument is reported instead of running the body.
TEST_F(Dispatch, BodiesRegisterByNameAndRunKind) {
  auto d = make();
  const InlineBody echo = [](Request& r) -> Outcome {
    return r.args.optional_text("title").value_or("none");
  };
  EXPECT_FALSE(d.add("get_snapshotx", echo));
  EXPECT_FALSE(d.add("go_on_air", echo)) << "an inline body for a task row";
  EXPECT_FALSE(d.add("get_app_info", &gated_gain)) << "a task body for an inline row";
  ASSERT_TRUE(d.add("ui_log", [](Request& r) -> Outcome {
    return r.args.text("level") + ":" + r.args.text("message");
  }));
  EXPECT_EQ(call(d, "ui_log", parse(R"({"level":"error","message":"boom"})")),
            Answer("\"error:boom\""));
  EXPECT_EQ(call(d, "ui_log", parse(R"({"level":"error"})")).error(),
            invalid("message", "ui_log", "command ui_log missing required key message"));
}

TEST(Origin, OnlyTheProgramsPageMayCall) {
  struct Case {
    std::string_view uri;
    bool release;
    bool dev;
  };
  const Case cases[] = {
      {"app://localhost/", true, true},
      {"app://localhost/index.html?screen=settings", true, true},
      {"app://localhost", false, false},
      {"app://localhost.evil/", false, false},
      {"app://localhost@evil/", false, false},
      {"app://other/", false, false},
      // The page's address anywhere but at the start counts for nothing.
      {"https://evil/?app://localhost/", false, false},
      {"https://evil/app://localhost/index.html", false, false},
      {"about:blank#app://localhost/", false, false},
      {" app://localhost/", false, false},
      {"https://evil/?http://localhost:1420/", false, false},
      {"http://evil/#http://localhost:1420/", false, false},
      {"http://localhost:1420/", false, true},
      {"http://localhost:1420/?mock=1", false, true},
      {"http://localhost:14200/", false, false},
      {"https://localhost:1420/", false, false},
      {"file:///usr/share/index.html", false, false},
      {"data:text/html,<p>", false, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  // Each address is tried in both modes. The development flag adds the local http address and
  // leaves the app address allowed.
  for (const auto& c : cases) {
    EXPECT_EQ(call_allowed(c.uri, false), c.release) << c.uri;
    EXPECT_EQ(call_allowed(c.uri, true), c.dev) << c.uri;
  }
}

}  // namespace
}  // namespace korvale::app::commands
