/*
 * Checks the flat form of the role record in both directions. One test compares the written text
 * of a filled record exactly and reads it back; the other runs a table of texts through the
 * reader. Two helpers do the work around the flat calls: parsing, and opening and closing the
 * object.
 */
#include "core/role/role_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::role {
namespace {

using api::Role;

// The role keys beside keys of another owner, as they stand inside the state file.
json::Result<RoleState> read_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  std::vector<const json::Value::Member*> members;
  // The pointers refer into doc, so doc has to outlive the read_flat call.
  for (const auto& m : doc->object) members.push_back(&m);
  RoleState out;
  if (auto s = read_flat(members, out); !s) return std::unexpected(s.error());
  return out;
}

std::string write_text(const RoleState& state) {
  json::TextWriter w(json::Layout::compact);
  w.begin_object();
  write_flat(w, state);
  w.end_object();
  return w.take();
}

TEST(RoleStateFlat, RoundTripLeavesTheCounterOut) {
  RoleState s;
  s.role = Role::OnAir;
  s.local_stop = true;
  s.desired = backend::Desired{Role::OnAir, -3.5f, std::nullopt};
  s.desired_rev = 12;
  // The largest 64-bit value, 2^64 - 1: passing it through a double would round it to 2^64 and
  // fail the comparison.
  s.applied_rev = 18446744073709551615u;
  s.executed_commands = {"c1", "c2"};
  s.transition = backend::Transition{"t1", api::TransitionState::Requested, std::nullopt};
  s.transition_ack = backend::TransitionAck{"t1", backend::AckState::Released};
  s.local_action_seq = 7;
  const auto text = write_text(s);
  EXPECT_EQ(text,
            R"({"role":"on_air","local_stop":true,"local_stop_reported":false,)"
            R"("desired":{"role":"on_air","gain_db":-3.5,"input_device":null},"desired_rev":12,)"
            R"("applied_rev":18446744073709551615,"executed_commands":["c1","c2"],)"
            R"("transition":{"id":"t1","state":"requested","your_part":null},)"
            R"("transition_ack":{"id":"t1","state":"released"}})");
  auto back = read_text(text);
  ASSERT_TRUE(back) << back.error().message;
  auto want = s;
  // The defaulted == compares the counter too, so the 7 set above, which is not written, has to be
  // cleared in the expected record.
  want.local_action_seq = 0;
  EXPECT_EQ(*back, want);
}

TEST(RoleStateFlat, Reading) {
  struct Case {
    const char* text;
    std::function<void(RoleState&)> want;  // applied to the defaults
    const char* error = nullptr;           // part of the message, when the read fails
  };
  // A null leaves an optional empty, just like a missing key. For a repeated key neither 4 nor 5
  // wins, and two nulls fail although both give the same value.
  const Case cases[] = {
      {R"({})", [](RoleState&) {}},
      {R"({"gain_db":1.0,"mode":"korvale"})", [](RoleState&) {}},
      {R"({"applied_rev":4,"transition_ack":null,"zz":[1]})",
       [](RoleState& s) { s.applied_rev = 4; }},
      {R"({"local_stop":true,"executed_commands":["x"]})",
       [](RoleState& s) {
         s.local_stop = true;
         s.executed_commands = {"x"};
       }},
      {R"({"applied_rev":4,"gain_db":0.0,"applied_rev":5})", nullptr,
       "duplicate field `applied_rev`"},
      {R"({"transition":null,"transition":null})", nullptr, "duplicate field `transition`"},
      {R"({"desired_rev":-1})", nullptr, "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_text(c.text);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
      // The failing cases have no want, and calling an empty std::function would throw.
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    RoleState want;
    c.want(want);
    EXPECT_EQ(*got, want);
  }
}

}  // namespace
}  // namespace korvale::role
