/*
 * Checks the two halves of reading a go-on-air reply: json::from_text turns the body into a
 * GoOnAirReply, and Ownership::grants then decides for one device id. Both tests are tables that
 * share the small builders on_air and handover.
 */
#include "core/backend/go_on_air.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace korvale::backend {
namespace {

using api::TransitionState;

// Leaving out the second argument means that no hand-over is reported at all, which differs from
// one whose state is Unknown.
Ownership on_air(std::string device, std::optional<OwnershipTransition> t = std::nullopt) {
  return Ownership{std::move(device), std::move(t)};
}

OwnershipTransition handover(TransitionState state, std::optional<std::string> from,
                             std::optional<std::string> to) {
  return OwnershipTransition{state, std::move(from), std::move(to)};
}

TEST(BackendGoOnAir, Grants) {
  struct Case {
    Ownership ownership;
    std::string device;
    bool granted;
  };
  // Requested and Released block a device on either side of the hand-over; the other states,
  // Unknown included, do not. A hand-over that names neither side blocks nobody, since an absent
  // id equals no device id. An empty id is refused even when the on-air id is empty too.
  const Case cases[] = {
      {on_air("A"), "A", true},
      {on_air("A"), "B", false},
      {on_air("A"), "a", false},
      {on_air("A"), "", false},
      {on_air(""), "", false},
      {Ownership{}, "A", false},
      {on_air("A", handover(TransitionState::Requested, "A", "B")), "A", false},
      {on_air("A", handover(TransitionState::Released, "A", "B")), "A", false},
      {on_air("A", handover(TransitionState::Completed, "A", "B")), "A", true},
      {on_air("A", handover(TransitionState::Failed, "A", "B")), "A", true},
      {on_air("A", handover(TransitionState::Cancelled, "A", "B")), "A", true},
      {on_air("A", handover(TransitionState::Unknown, "A", "B")), "A", true},
      {on_air("A", handover(TransitionState::Requested, "C", "B")), "A", true},
      {on_air("A", handover(TransitionState::Released, std::nullopt, "A")), "A", false},
      {on_air("A", handover(TransitionState::Requested, std::nullopt, std::nullopt)), "A", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ownership.grants(c.device), c.granted)
        << json::to_text(c.ownership) << " for " << c.device;
  }
}

TEST(BackendGoOnAir, ReadsReplies) {
  struct Case {
    const char* body;
    GoOnAirReply want;
  };
  // Unknown keys are skipped and an unknown or missing state reads as Unknown. A record may also
  // come as an array of its fields in json_fields order: the outer array is the reply, the next
  // the ownership and the innermost the hand-over. An array that ends early leaves the remaining
  // fields at their defaults.
  const Case cases[] = {
      {"{}", GoOnAirReply{}},
      {R"({"ownership":{}})", GoOnAirReply{}},
      {R"({"ownership":{"on_air_device":null,"transition":null}})", GoOnAirReply{}},
      {R"({"ownership":{"on_air_device":"A","x":[1]},"y":{}})", GoOnAirReply{on_air("A")}},
      {R"({"ownership":{"on_air_device":"A","transition":{"state":"paused","to_device":"B"}}})",
       GoOnAirReply{on_air("A", handover(TransitionState::Unknown, std::nullopt, "B"))}},
      {R"({"ownership":{"on_air_device":"A","transition":{"from_device":"A"}}})",
       GoOnAirReply{on_air("A", handover(TransitionState::Unknown, "A", std::nullopt))}},
      {R"([["A",["released","A","B"]]])",
       GoOnAirReply{on_air("A", handover(TransitionState::Released, "A", "B"))}},
      {"[]", GoOnAirReply{}},
  };
  for (const Case& c : cases) {
    auto got = json::from_text<GoOnAirReply>(c.body);
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.body;
  }
  // A default stands in for a missing key, not for null, so a null ownership or state fails.
  // Repeated keys, text after the value and surplus array elements fail as well.
  for (const char* body :
       {R"({"ownership":null})", R"({"ownership":{},"ownership":{}})", R"({} x)", "",
        R"({"ownership":{"on_air_device":"A","transition":{"state":null}}})",
        R"({"ownership":{"on_air_device":null,"on_air_device":"A"}})", R"([{}, 1])", "3"}) {
    EXPECT_FALSE(json::from_text<GoOnAirReply>(body).has_value()) << body;
  }
}

}  // namespace
}  // namespace korvale::backend
