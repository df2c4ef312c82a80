/*
 * Checks the facts handed to the role decisions and the engine's answers about itself, on a core
 * built by the test kit without Core::start. The first test runs a table: a row changes a state
 * that could stream, adds sinks in given connection states and compares the complete facts. The
 * second changes one core step by step and follows its busy, role and dirty answers.
 */
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/decision.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "testing/engine/test_core.hpp"

namespace korvale::engine {
namespace {

using api::Role;
using api::SinkState;

// Everything a cloud engine needs to stream, with role and local stop saved as they are.
State streamable() {
  // Role and local stop keep their defaults, as do the saved copies, so nothing counts as unsaved
  // until a row changes one side.
  State s;
  s.token = "device-token";
  s.source_password = "source-secret";
  s.persisted.device_id = "device-1";
  backend::DeviceConfig config;
  config.config_version = "v1";
  s.persisted.config = config;
  return s;
}

// The facts are compared as a whole, so a row also fixes what must stay false or zero, not only
// what its change brings about.
struct FactsCase {
  std::string_view name;
  bool passive;
  void (*change)(State&);
  int connected;  // running sinks that are connected ...
  int others;     // ... and that are not
  role::Facts facts;
};

// The plus turns the lambda into a plain function pointer, the type of the change field.
constexpr auto kNothing = +[](State&) {};
constexpr role::Facts kNoFacts{};
constexpr role::Facts kStreams{.can_stream = true};

// Several rows take away or spoil one condition at a time, which shows that each alone is enough
// to rule out streaming.
const FactsCase kFacts[] = {
    {"ready to stream", false, kNothing, 0, 0, kStreams},
    {"passive engine", true, kNothing, 0, 0, kNoFacts},
    {"passive engine, sinks counted all the same",
     true,
     kNothing,
     1,
     1,
     {.connected_sinks = 1, .sinks_running = true}},
    {"no device id: only the token counts", false, [](State& s) { s.persisted.device_id.reset(); },
     0, 0, kStreams},
    {"no token", false, [](State& s) { s.token.reset(); }, 0, 0, kNoFacts},
    {"no configuration", false, [](State& s) { s.persisted.config.reset(); }, 0, 0, kNoFacts},
    {"no source password", false, [](State& s) { s.source_password.reset(); }, 0, 0, kNoFacts},
    {"configuration stale", false, [](State& s) { s.config_stale = true; }, 0, 0, kNoFacts},
    {"channel pending", false, [](State& s) { s.persisted.channel_pending = "news"; }, 0, 0,
     kNoFacts},
    {"channel switching", false, [](State& s) { s.channel_switching = true; }, 0, 0, kNoFacts},
    {"update required and maintenance",
     false,
     [](State& s) {
       // Both flags are passed on beside can_stream and do not clear it; weighing them is left to
       // the decisions made from the facts.
       s.update_required = true;
       s.maintenance = true;
     },
     0,
     0,
     {.update_required = true, .can_stream = true, .maintenance = true}},
    {"role not saved yet",
     false,
     [](State& s) { s.persisted.role_state.role = Role::OnAir; },
     0,
     0,
     {.can_stream = true, .role_unsaved = true}},
    {"local stop not saved yet",
     false,
     [](State& s) { s.persisted.role_state.local_stop = true; },
     0,
     0,
     {.can_stream = true, .role_unsaved = true}},
    {"role and local stop saved", false,
     [](State& s) {
       // The same values as in the two rows above, but with matching saved copies, so role_unsaved
       // stays false. A local stop does not clear can_stream either.
       s.persisted.role_state.role = Role::OnAir;
       s.persisted.role_state.local_stop = true;
       s.saved_role = Role::OnAir;
       s.saved_local_stop = true;
     },
     0, 0, kStreams},
    {"two of three sinks connected",
     false,
     kNothing,
     2,
     1,
     {.connected_sinks = 2, .sinks_running = true, .can_stream = true}},
    {"sinks running, none connected",
     false,
     kNothing,
     0,
     2,
     {.sinks_running = true, .can_stream = true}},
};

TEST(CoreFacts, OfEveryCase) {
  for (const auto& c : kFacts) {
    SCOPED_TRACE(c.name);
    State state = streamable();
    c.change(state);
    auto t = testkit::make_test_core(std::move(state), {.passive = c.passive});
    t.core->sinks().with_senders([&](std::vector<SinkPtr>& sinks) {
      // With 2 connected and 1 other, three sinks are spawned; the loops below then connect
      // numbers 0 and 1 and make number 2 unreachable.
      for (int i = 0; i < c.connected + c.others; ++i) {
        auto sink = t.sinks->spawn(testkit::sink_spec("sink-" + std::to_string(i)), t.signals);
        // Inside the lambda a failed ASSERT leaves only the lambda, not the test.
        ASSERT_TRUE(sink);
        sinks.push_back(std::move(*sink));
      }
    });
    const auto senders = t.sinks->senders();
    for (int i = 0; i < c.connected; ++i) senders[i]->set_state(SinkState::Connected);
    for (int i = c.connected; i < c.connected + c.others; ++i) {
      senders[i]->set_state(SinkState::Unreachable, "refused", "connection refused");
    }
    EXPECT_EQ(t.core->with_state([&](const State& s) { return engine::facts(*t.core, s); }),
              c.facts);
  }
}

TEST(CoreQueries, AnswerFromTheState) {
  auto t = testkit::make_test_core();
  EXPECT_FALSE(t.core->busy());
  EXPECT_EQ(t.core->role(), Role::Standby);
  EXPECT_FALSE(t.core->stopping());

  t.core->with_state([](State& s) {
    // A transition in progress makes the engine busy although its role is still standby.
    s.persisted.role_state.transition =
        backend::Transition{"t-1", api::TransitionState::Released, api::TransitionPart::Take};
  });
  EXPECT_TRUE(t.core->busy());
  EXPECT_EQ(t.core->role(), Role::Standby);

  // The transition is still set, so only the role can show this change: in standalone mode it
  // follows the on-air flag, while the cloud role state stays at standby.
  t.core->with_state([](State& s) {
    s.persisted.mode = api::Mode::Standalone;
    s.persisted.standalone.on_air = true;
  });
  EXPECT_TRUE(t.core->busy());
  EXPECT_EQ(t.core->role(), Role::OnAir);

  // Clears a mark that building the core may have left, so that only the two marks below are
  // counted.
  t.signals->take_dirty();
  t.core->mark_dirty();
  t.core->mark_dirty();
  EXPECT_TRUE(t.signals->take_dirty());
  EXPECT_FALSE(t.signals->take_dirty()) << "two marks between publishes are one change";
}

}  // namespace
}  // namespace korvale::engine
