/*
 * Runs the channel, gain and input flows on a real core against a fake service and checks four
 * things after each: the answer, the state in memory, the state on disk and the signals to audio
 * and to the loops. The core has a runtime but no periodic tasks, so a due fetch or a wake-up
 * stays visible instead of being acted on. To look at a flow halfway, a test holds the service's
 * reply, waits until the request has arrived, changes or reads the state and then releases it.
 * Raising the login generation in that gap stands for a logout and a new login.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/flows/changes.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/state/state_file.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using Code = CoreError::Code;
using namespace std::chrono_literals;

constexpr std::string_view kStandaloneRefusal =
    "channels belong to a Korvale radio, not to your own servers";

// Folds two layers of failure into one: a task that did not finish becomes an error of code Other,
// while a finished one hands on the flow's own result. A cancelled task therefore cannot pass for
// an expected refusal with another code.
std::expected<void, CoreError> answer_of(
    runtime::Completion<std::expected<void, CoreError>> completion) {
  auto answer = completion.wait_blocking();
  if (!answer) return std::unexpected(CoreError(Code::Other, answer.error().message()));
  return *answer;
}

// Taking the commands empties the port, so each call sees what was sent since the last one.
// Commands of other kinds are dropped on the way, so a test that needs those must take them
// itself.
std::vector<float> gains_sent(testkit::FakeAudioPort& audio) {
  std::vector<float> gains;
  for (const auto& c : audio.take_commands()) {
    if (const auto* g = std::get_if<audio::SetGain>(&c)) gains.push_back(g->db);
  }
  return gains;
}

// A logged-in device of the fake service's radio, on standby, with the engine's runtime but
// none of its periodic tasks, saving into a scratch directory.
class Changes : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = testkit::FakeService::start();
    url_ = service_->url();
    token_ = service_->radio().add_device("dev-1");
  }
  // A test that stops at a fatal assertion may leave a reply held; releasing it lets the waiting
  // flow end before the core is destroyed. The pointer is empty when the test has taken the
  // service away.
  void TearDown() override {
    if (service_) {
      service_->release("channel/");
      service_->release("desired/");
      service_->release("config/");
    }
  }

  // The fetch starts as not due, so a flag found raised later was raised by the flow.
  State logged_in() const {
    State s;
    s.token = token_;
    s.persisted.device_id = "dev-1";
    s.persisted.mode = api::Mode::Korvale;
    s.login_generation = 1;
    s.config_due = false;
    return s;
  }
  // Replaces the core of an earlier case, which lets one test run through many starting states.
  // The address comes from the saved string, so this still works when the service is gone.
  testkit::TestCore& make(State state, bool passive = false) {
    t_ = testkit::make_test_core(
        std::move(state),
        {.passive = passive, .data_dir = dir_.path(), .backend_url = url_, .runtime = true});
    return t_;
  }
  // Runs the flow as a task of the core's runtime and blocks the test thread until it ends. The
  // gain and input helpers below do the same.
  std::expected<void, CoreError> set_channel(std::string slug) {
    return answer_of(t_.core->start_task(&flows::set_channel, std::move(slug)));
  }
  std::expected<void, CoreError> set_gain(float gain) {
    return answer_of(t_.core->start_task(&flows::set_gain_db, gain));
  }
  std::expected<void, CoreError> set_input(std::optional<std::string> device) {
    return answer_of(t_.core->start_task(&flows::set_input_device, std::move(device)));
  }
  // A notification sent earlier is kept as a permit, so a sleep of no length is enough to find out
  // whether there was one.
  bool woken() const { return t_.wake->sleep_or_wake_blocking(0ms) == runtime::Wakeup::permit; }
  // Reads the file and not the core, so it tells what a restart would find.
  state::PersistedState saved() const { return state::PersistedState::load(dir_.path()); }

  testkit::TempDir dir_;
  std::unique_ptr<testkit::FakeService> service_;
  std::string url_;
  std::string token_;
  // Declared last and so destroyed first: the core and its runtime end while the service and the
  // directory still exist.
  testkit::TestCore t_;
};

// Several cases break a later rule as well as the one they are named for, and the expected error
// shows which is checked first. The order is: empty slug, standalone mode, missing login, then
// busy.
TEST_F(Changes, AChannelChangeIsRefusedInCheckOrderAndChangesNothing) {
  struct Case {
    std::string name;
    std::string slug;
    void (*setup)(State&);
    CoreError refusal;
  };
  const Case cases[] = {
      {"a slug of blanks, before anything else", " \t ",
       [](State& s) {
         // With standalone mode and no token, the two later checks would refuse as well, but with
         // other errors.
         s.persisted.mode = api::Mode::Standalone;
         s.token.reset();
       },
       CoreError(Code::InvalidInput, "a channel is required")},
      {"standalone mode, before the login", "news",
       [](State& s) {
         s.persisted.mode = api::Mode::Standalone;
         s.persisted.standalone.on_air = true;
         s.token.reset();
       },
       CoreError(Code::InvalidInput, std::string(kStandaloneRefusal))},
      {"no token, before on air", "news",
       [](State& s) {
         s.token.reset();
         s.persisted.role_state.role = api::Role::OnAir;
       },
       CoreError(Code::NotLoggedIn)},
      {"no device id, before a request out", "news",
       [](State& s) {
         s.persisted.device_id.reset();
         // A request already out would give ChannelChangeOnAir; the missing device id has to win.
         s.channel_switching = true;
       },
       CoreError(Code::NotLoggedIn)},
      {"on air", "news", [](State& s) { s.persisted.role_state.role = api::Role::OnAir; },
       CoreError(Code::ChannelChangeOnAir)},
      {"releasing in a requested hand-over", "news",
       [](State& s) {
         // The role is still standby here. The hand-over alone makes the device busy, on the
         // releasing side as well as on the taking side in the next case.
         s.persisted.role_state.transition = backend::Transition{
             "t-1", api::TransitionState::Requested, api::TransitionPart::Release};
       },
       CoreError(Code::ChannelChangeOnAir)},
      {"taking in a released hand-over", "news",
       [](State& s) {
         s.persisted.role_state.transition =
             backend::Transition{"t-1", api::TransitionState::Released, api::TransitionPart::Take};
       },
       CoreError(Code::ChannelChangeOnAir)},
      {"a go-on-air out", "news", [](State& s) { s.go_on_air_inflight = 1; },
       CoreError(Code::ChannelChangeOnAir)},
      {"another channel request out", "news", [](State& s) { s.channel_switching = true; },
       CoreError(Code::ChannelChangeOnAir)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State initial = logged_in();
    // A marker: a flow that stored the wanted channel before refusing would replace it.
    initial.persisted.channel_pending = "old";
    c.setup(initial);
    // Read before the state is moved away. The last case starts with the flag raised, and a
    // refusal must leave it so, since it belongs to the other request.
    const bool switching = initial.channel_switching;
    make(std::move(initial));
    EXPECT_EQ(set_channel(c.slug), std::unexpected(c.refusal));
    t_.core->with_state([&](const State& after) {
      EXPECT_EQ(after.persisted.channel_pending, "old");
      // Zero is the starting value. An accepted request would have raised it to 2, once on going
      // out and once on landing.
      EXPECT_EQ(after.channel_generation, 0u);
      EXPECT_EQ(after.channel_switching, switching);
    });
    EXPECT_FALSE(woken());
  }
  EXPECT_TRUE(service_->requests("channel/").empty());
}

TEST_F(Changes, AHandOverThatIsOverOrLeavesThisDeviceOutDoesNotStopAChannelChange) {
  service_->on_api("channel/",
                   testkit::ScriptedReply(200, R"({"channel":{"slug":"news","name":"News"}})"));
  // The first hand-over is completed, and the second is between other devices, so neither makes
  // this one busy.
  const backend::Transition cases[] = {
      {"t-1", api::TransitionState::Completed, api::TransitionPart::Take},
      {"t-2", api::TransitionState::Requested, api::TransitionPart::Other},
  };
  for (const auto& transition : cases) {
    State initial = logged_in();
    initial.persisted.role_state.transition = transition;
    make(std::move(initial));
    EXPECT_TRUE(set_channel("news"));
  }
  // One request per case, which shows that both changes went to the service and were not merely
  // answered with success.
  EXPECT_EQ(service_->requests("channel/").size(), 2u);
}

// What the service's answer does to the pending channel, the due fetch and the loops.
TEST_F(Changes, ARejectionRestoresThePendingChannelAndAnUndecidedAnswerLeavesItToTheFetch) {
  struct Case {
    std::string name;
    std::optional<testkit::ScriptedReply> reply;  // none: the service is gone
    std::optional<Code> error;
    // True for the 404 and the 409. A 408 is left out although it is a 4xx status, because a
    // time-out does not tell whether the service took the change.
    bool rejected;
    std::string config_logged;  // of "channel change accepted"; empty: not logged
  };
  const Case cases[] = {
      {"accepted", testkit::ScriptedReply(200, R"({"channel":{"slug":"news","name":"News"}})"),
       std::nullopt, false, "-"},
      {"accepted with a version",
       testkit::ScriptedReply(
           200, R"({"channel":{"slug":"news","name":"News"},"config_version":"cfg-9"})"),
       std::nullopt, false, "cfg-9"},
      {"unknown channel", testkit::ScriptedReply(404, R"({"code":"channel_not_found"})"),
       Code::ChannelNotFound, true, ""},
      {"refused on air", testkit::ScriptedReply(409, R"({"code":"channel_change_on_air"})"),
       Code::ChannelChangeOnAir, true, ""},
      {"time-out", testkit::ScriptedReply(408), Code::Backend, false, ""},
      {"service fault", testkit::ScriptedReply(500), Code::Backend, false, ""},
      {"unreachable", std::nullopt, Code::BackendUnreachable, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) {
      service_->on_api("channel/", *c.reply);
    } else {
      // Has to be the last case, since the later ones would find no service to script. The core
      // still gets the old address and fails to connect.
      service_.reset();
    }
    State initial = logged_in();
    initial.persisted.channel_pending = "old";
    initial.programme = "Morning show";
    make(std::move(initial));
    testkit::LogCapture logs;
    // The blanks are trimmed before the slug is stored or sent, as the pending channel and the
    // request body below show.
    const auto changed = set_channel("  news ");
    if (c.error) {
      ASSERT_FALSE(changed);
      EXPECT_EQ(changed.error().code(), *c.error);
    } else {
      EXPECT_TRUE(changed);
    }
    // A rejection puts the former value back. After a time-out or a fault the wanted channel stays
    // pending, and the next configuration settles the matter.
    const auto pending = c.rejected ? "old" : "news";
    t_.core->with_state([&](const State& s) {
      EXPECT_EQ(s.persisted.channel_pending, pending);
      // An undecided answer makes the fetch due just as an acceptance does, because the
      // configuration tells which channel holds.
      EXPECT_EQ(s.config_due, !c.rejected);
      EXPECT_EQ(s.programme.has_value(), c.error.has_value()) << "emptied only by an acceptance";
      EXPECT_FALSE(s.channel_switching);
      // From 0 to 1 when the request goes out, and to 2 when it lands, whatever the answer. A
      // configuration fetched across the request thus meets a changed number and is not taken
      // over.
      EXPECT_EQ(s.channel_generation, 2u);
      // Any HTTP reply, even a 500, proves that the service can be reached; only the failed
      // connection does not.
      EXPECT_EQ(s.backend.reachable, c.reply.has_value());
    });
    EXPECT_EQ(saved().channel_pending, pending) << "the outcome is saved";
    // A rejection leaves nothing to fetch, so the loops are not woken for it.
    EXPECT_EQ(woken(), !c.rejected);
    const auto entries = logs.entries();
    const auto accepted =
        std::ranges::find(entries, "channel change accepted", &log::Entry::message);
    if (c.config_logged.empty()) {
      EXPECT_EQ(accepted, entries.end());
    } else {
      ASSERT_NE(accepted, entries.end());
      // The second field is the configuration version, logged as "-" when the reply carries none.
      ASSERT_EQ(accepted->fields.size(), 2u);
      EXPECT_EQ(accepted->fields[0].value, "news");
      EXPECT_EQ(accepted->fields[1].value, c.config_logged);
    }
    if (service_) {
      EXPECT_EQ(service_->requests("channel/").back().body, R"({"channel":"news"})");
    }
  }
}

TEST_F(Changes, WhileTheChannelRequestIsOutTheDeviceHasNoConfigAndTheGenerationMovesTwice) {
  service_->on_api("channel/",
                   testkit::ScriptedReply(200, R"({"channel":{"slug":"news","name":"News"}})"));
  service_->hold("channel/");
  make(logged_in());
  auto change = t_.core->start_task(&flows::set_channel, std::string("news"));
  // Without this wait the state could be read before the flow had raised its flag.
  ASSERT_TRUE(service_->wait_held("channel/", 1));
  t_.core->with_state([](const State& s) {
    EXPECT_TRUE(s.channel_switching);
    EXPECT_EQ(s.channel_generation, 1u);
    EXPECT_EQ(s.persisted.channel_pending, "news");
    // While the channel is changing, the old configuration must not be sent with, so the device
    // counts as having none.
    EXPECT_EQ(s.send_blocker(), api::Blocker::NoConfig);
  });
  EXPECT_EQ(saved().channel_pending, "news") << "saved before the request";
  // Refused at the state check, before a second request goes out. If it were sent, this blocking
  // call would wait on the held reply.
  EXPECT_EQ(set_channel("sport"), std::unexpected(CoreError(Code::ChannelChangeOnAir)));
  service_->release("channel/");
  EXPECT_TRUE(answer_of(std::move(change)));
  t_.core->with_state([](const State& s) { EXPECT_EQ(s.channel_generation, 2u); });
}

TEST_F(Changes, AReplyOfAnEarlierLoginIsReturnedWithoutRestoringOrSavingAnything) {
  struct Case {
    testkit::ScriptedReply reply;
    std::optional<Code> error;
  };
  const Case cases[] = {
      {testkit::ScriptedReply(404, R"({"code":"channel_not_found"})"), Code::ChannelNotFound},
      {testkit::ScriptedReply(500), Code::Backend},
      {testkit::ScriptedReply(200, R"({"channel":{"slug":"news","name":"News"}})"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    service_->on_api("channel/", c.reply);
    service_->hold("channel/");
    State initial = logged_in();
    initial.persisted.channel_pending = "old";
    initial.programme = "Morning show";
    make(std::move(initial));
    auto change = t_.core->start_task(&flows::set_channel, std::string("news"));
    // The login must change after the request is out: only then does the flow carry the old
    // generation and find its reply stale.
    ASSERT_TRUE(service_->wait_held("channel/", 1));
    // Meanwhile the user logged out and in again: a new identity without a pending channel.
    t_.core->with_state([](State& s) {
      ++s.login_generation;
      s.persisted.channel_pending.reset();
      // Exists in memory only. If the flow saved the state after the reply, this title would turn
      // up in the file.
      s.persisted.manual_title = "not saved";
    });
    // Set up before the release, since the message may be logged as soon as the reply is free.
    testkit::LogCapture logs;
    service_->release("channel/");
    const auto changed = answer_of(std::move(change));
    EXPECT_EQ(changed.has_value(), !c.error);
    if (c.error && !changed) {
      EXPECT_EQ(changed.error().code(), *c.error);
    }
    EXPECT_TRUE(logs.contains("channel reply of a previous login dropped"));
    t_.core->with_state([](const State& s) {
      // Putting "old" back here would hand the former login's channel to the new identity.
      EXPECT_FALSE(s.persisted.channel_pending);
      EXPECT_FALSE(s.config_due);
      EXPECT_EQ(s.programme, "Morning show");
      // The flag and the generation are settled for a stale reply too, by the guard that runs when
      // the flow ends. Otherwise the new login would stay barred from changing its channel.
      EXPECT_FALSE(s.channel_switching);
      EXPECT_EQ(s.channel_generation, 2u);
      EXPECT_FALSE(s.backend.last_error);
      // The stale reply is not recorded at all, not even as a sign that the service answers.
      EXPECT_FALSE(s.backend.reachable);
    });
    EXPECT_FALSE(saved().manual_title) << "nothing saved after the reply";
    EXPECT_FALSE(woken());
  }
}

TEST_F(Changes, AnUnsavedPendingChannelStillGoesToTheService) {
  service_->on_api("channel/",
                   testkit::ScriptedReply(200, R"({"channel":{"slug":"news","name":"News"}})"));
  // No data directory is given, so saving fails. The flow only warns about that and asks the
  // service all the same.
  t_ = testkit::make_test_core(logged_in(), {.backend_url = service_->url(), .runtime = true});
  testkit::LogCapture logs;
  EXPECT_TRUE(set_channel("news"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "the pending channel change could not be saved ("));
  EXPECT_TRUE(logs.contains("): going ahead"));
  EXPECT_EQ(service_->requests("channel/").size(), 1u);
}

TEST_F(Changes, APassiveEngineFetchesTheChannelsConfigAtOnce) {
  service_->on_api("channel/",
                   testkit::ScriptedReply(200, R"({"channel":{"slug":"main","name":"Main"}})"));
  service_->radio().set_config(testkit::ServiceConfig{});
  make(logged_in(), true);
  // The slug has to be the channel of the served configuration, as that is what clears the pending
  // change.
  EXPECT_TRUE(set_channel("main"));
  EXPECT_EQ(service_->requests("config/").size(), 1u);
  t_.core->with_state([](const State& s) {
    EXPECT_FALSE(s.persisted.channel_pending) << "confirmed by the configuration";
    ASSERT_TRUE(s.persisted.config);
    EXPECT_FALSE(s.config_due);
  });
  EXPECT_FALSE(woken()) << "a passive engine has no loop to wake";

  // The channel request still succeeds here and only the fetch after it fails. The change is
  // reported as made, and the pending channel and the due flag are kept for the next run.
  service_->on_api("config/", testkit::ScriptedReply(500));
  make(logged_in(), true);
  testkit::LogCapture logs;
  EXPECT_TRUE(set_channel("main")) << "the change stands without its configuration";
  EXPECT_TRUE(logs.contains(log::Level::warn, "the channel's config is not here yet ("));
  t_.core->with_state([](const State& s) {
    EXPECT_EQ(s.persisted.channel_pending, "main");
    EXPECT_TRUE(s.config_due);
  });
}

TEST_F(Changes, GainOutsideItsBoundsIsRefusedWithTheBounds) {
  const CoreError refusal(Code::InvalidInput, "gain must be between -30 and 20 dB");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  State initial = logged_in();
  // In standalone mode an accepted gain is applied locally, so the bounds are tested without the
  // service.
  initial.persisted.mode = api::Mode::Standalone;
  initial.persisted.gain_db = 1.0f;
  make(std::move(initial));
  // NaN needs a check of its own: every ordered comparison with it is false, so "below -30" and
  // "above 20" would both let it through.
  for (float gain : {20.5f, -30.5f, nan, inf, -inf}) {
    SCOPED_TRACE(gain);
    EXPECT_EQ(set_gain(gain), std::unexpected(refusal));
  }
  EXPECT_TRUE(gains_sent(*t_.audio).empty());
  // The bounds themselves are allowed: exactly 20 and -30 are stored, while half a decibel beyond
  // is refused.
  for (float gain : {20.0f, -30.0f}) {
    SCOPED_TRACE(gain);
    EXPECT_TRUE(set_gain(gain));
    EXPECT_EQ(t_.core->with_state([](const State& s) { return s.persisted.gain_db; }), gain);
  }
}

TEST_F(Changes, StandaloneGainAndInputApplyAtOnceWithoutTheService) {
  State initial = logged_in();
  initial.persisted.mode = api::Mode::Standalone;
  make(std::move(initial));
  EXPECT_TRUE(set_gain(-6.0f));
  EXPECT_EQ(t_.core->with_state([](const State& s) { return s.persisted.gain_db; }), -6.0f);
  EXPECT_EQ(gains_sent(*t_.audio), std::vector<float>{-6.0f});
  EXPECT_EQ(saved().gain_db, -6.0f);

  EXPECT_TRUE(set_input("Mic"));
  const auto commands = t_.audio->take_commands();
  // The gain command was taken above, so the change of input is alone here.
  ASSERT_EQ(commands.size(), 1u);
  const auto* input = std::get_if<audio::SetInput>(&commands[0]);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->device, "Mic");
  EXPECT_TRUE(input->save);
  // The token is valid, so it is the mode and not a missing login that keeps the service out of
  // it.
  EXPECT_TRUE(service_->requests().empty());
}

// Cloud mode, and a mode not chosen yet: the change goes to the service as the desired state,
// and the service's answer is what the device applies.
TEST_F(Changes, CloudGainAndInputArePostedAsTheDesiredStateAndTheAnswerApplied) {
  for (std::optional<api::Mode> mode :
       {std::optional(api::Mode::Korvale), std::optional<api::Mode>()}) {
    SCOPED_TRACE(mode ? "cloud" : "no mode");
    State initial = logged_in();
    initial.persisted.mode = mode;
    // Both passes use the same service, whose record of requests keeps growing, so posts are
    // counted from here.
    const auto before = service_->requests("desired/").size();
    make(std::move(initial));

    EXPECT_TRUE(set_gain(-6.0f));
    auto posts = service_->requests("desired/");
    ASSERT_EQ(posts.size(), before + 1);
    EXPECT_EQ(posts.back().body, R"({"gain_db":-6.0})");
    EXPECT_EQ(posts.back().header("authorization"), "Bearer " + token_);
    // In this mode the flow does not send the gain to audio when it is asked for; it arrives by
    // way of the service's answer.
    EXPECT_EQ(gains_sent(*t_.audio), std::vector<float>{-6.0f});
    t_.core->with_state([](const State& s) {
      EXPECT_EQ(s.persisted.gain_db, -6.0f);
      EXPECT_TRUE(s.backend.reachable);
    });

    // No device is itself a choice and goes out as an explicit null. A change of gain alone, as
    // above, leaves the field out.
    EXPECT_TRUE(set_input(std::nullopt));
    posts = service_->requests("desired/");
    ASSERT_EQ(posts.size(), before + 2);
    EXPECT_EQ(posts.back().body, R"({"input_device":null})");
    EXPECT_TRUE(set_input("Mic"));
    EXPECT_EQ(service_->requests("desired/").back().body, R"({"input_device":"Mic"})");
    // Earlier changes may have left other commands in the port, so the list is searched instead of
    // compared.
    bool switched = false;
    for (const auto& c : t_.audio->take_commands()) {
      const auto* input = std::get_if<audio::SetInput>(&c);
      if (input && input->device == "Mic") switched = true;
    }
    EXPECT_TRUE(switched) << "the answer's input reaches the audio engine";
  }
}

TEST_F(Changes, WithoutALoginCloudGainAndInputChangeNothing) {
  // A bare state has neither token nor mode. Without standalone mode nothing is applied locally,
  // and without a token the post is refused before it is sent.
  State initial;
  initial.persisted.gain_db = 2.0f;
  make(std::move(initial));
  EXPECT_EQ(set_gain(-6.0f), std::unexpected(CoreError(Code::NotLoggedIn)));
  EXPECT_EQ(set_input("Mic"), std::unexpected(CoreError(Code::NotLoggedIn)));
  t_.core->with_state([](const State& s) {
    EXPECT_EQ(s.persisted.gain_db, 2.0f);
    EXPECT_FALSE(s.persisted.input_device);
  });
  EXPECT_TRUE(t_.audio->take_commands().empty());
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(Changes, AFailedDesiredPostIsReturnedAndRecordedOnlyForItsOwnLogin) {
  service_->on_api("desired/", testkit::ScriptedReply(401, R"({"code":"device_revoked"})"));
  make(logged_in());
  EXPECT_EQ(set_gain(-6.0f).error().code(), Code::DeviceRevoked);
  EXPECT_TRUE(t_.core->with_state([](const State& s) { return s.backend.revoked; }));
  // The gain is applied only from a successful answer, so a refusal needs no undoing.
  EXPECT_TRUE(gains_sent(*t_.audio).empty()) << "the setting stays as it was";

  // The old token's refusal arriving after a logout and login says nothing of the new one.
  make(logged_in());
  service_->hold("desired/");
  auto late = t_.core->start_task(&flows::set_gain_db, -6.0f);
  ASSERT_TRUE(service_->wait_held("desired/", 1));
  t_.core->with_state([](State& s) { ++s.login_generation; });
  service_->release("desired/");
  // The caller still learns that the request failed; only the record in the shared state is
  // withheld.
  EXPECT_EQ(answer_of(std::move(late)).error().code(), Code::DeviceRevoked);
  t_.core->with_state([](const State& s) {
    EXPECT_FALSE(s.backend.revoked);
    EXPECT_FALSE(s.backend.last_error);
  });
}

TEST_F(Changes, ADesiredAnswerOfAnEarlierLoginIsNotApplied) {
  make(logged_in());
  service_->hold("desired/");
  auto late = t_.core->start_task(&flows::set_gain_db, -6.0f);
  ASSERT_TRUE(service_->wait_held("desired/", 1));
  t_.core->with_state([](State& s) { ++s.login_generation; });
  testkit::LogCapture logs;
  service_->release("desired/");
  // The service did accept the change, so the caller gets success, although the new login does not
  // take over the answer.
  EXPECT_TRUE(answer_of(std::move(late)));
  EXPECT_TRUE(logs.contains("reply of a previous login dropped"));
  EXPECT_TRUE(gains_sent(*t_.audio).empty());
  // Zero is the gain the state started with; the answer's -6 would show here if it had been
  // applied.
  EXPECT_EQ(t_.core->with_state([](const State& s) { return s.persisted.gain_db; }), 0.0f);
}

}  // namespace
}  // namespace korvale::engine
