/*
 * Checks how the desired state, the reply that carries it and the handover records read from JSON,
 * and the exact text written for requests and acknowledgements. Most tests are tables whose rows
 * are compared with a value or with a full error message, column included. The tests share no
 * state, so rows can be added to one without touching another.
 */
#include "core/backend/desired.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/backend/handover.hpp"
#include "core/json/json.hpp"

namespace korvale::backend {
namespace {

using api::Role;
using api::TransitionPart;
using api::TransitionState;

// Members left out keep their defaults, unknown ones such as x are passed over, and an array is
// read in the order of json_fields, so ["on_air",1.5] leaves input_device unset.
// Desired::json_read clamps after reading: 20.5 comes out as 20, and 1e39, too large for a float,
// as kMaxGainDb.
TEST(BackendDesired, Reading) {
  struct Case {
    const char* text;
    Desired want;
  } cases[] = {
      {"{}", {}},
      {R"({"role":"on_air","gain_db":3})", {Role::OnAir, 3.0f, std::nullopt}},
      {R"({"gain_db":-3.5,"input_device":"pulse:mic","x":[1]})",
       {Role::Standby, -3.5f, "pulse:mic"}},
      {R"({"input_device":null})", {}},
      {R"(["on_air",1.5])", {Role::OnAir, 1.5f, std::nullopt}},
      // A gain beyond what the device applies, even beyond the float range, is kept in range.
      {R"({"gain_db":1e39})", {Role::Standby, kMaxGainDb, std::nullopt}},
      {R"({"gain_db":-1e39})", {Role::Standby, kMinGainDb, std::nullopt}},
      {R"({"gain_db":20.5})", {Role::Standby, 20.0f, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Desired>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

// A wrong type or variant is reported at the last character of the value: in {"role":"live"} the
// closing quote is column 14. Null is refused for role and gain_db, unlike input_device, which is
// optional.
TEST(BackendDesired, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"role":"live"})",
       "unknown variant `live`, expected `on_air` or `standby` at line 1 column 14"},
      {R"({"role":null})", "invalid type: null, expected a variant name at line 1 column 12"},
      {R"({"gain_db":null})", "invalid type: null, expected f32 at line 1 column 15"},
      {R"({"gain_db":"3"})", "invalid type: string, expected f32 at line 1 column 14"},
      {R"({"role":"standby","role":"standby"})", "duplicate field `role` at line 1 column 34"},
      {R"("on_air")", "invalid type: string, expected struct Desired at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Desired>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(BackendDesired, Reply) {
  // The keys come in the opposite order to json_fields; an object is read by name.
  auto ok = json::from_text<DesiredReply>(R"({"desired":{"role":"on_air"},"desired_rev":7})");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->desired_rev, 7u);
  EXPECT_EQ(ok->desired.role, Role::OnAir);

  // A missing field is reported at the closing brace, column 14 for {"desired":{}}.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"desired":{}})", "missing field `desired_rev` at line 1 column 14"},
      {R"({"desired_rev":1})", "missing field `desired` at line 1 column 17"},
      {R"({"desired_rev":1,"desired":null})",
       "invalid type: null, expected struct Desired at line 1 column 31"},
      {R"({"desired_rev":-1,"desired":{}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"([1])",
       "invalid length 1, expected struct DesiredReply with 2 elements at line 1 column 3"},
      {R"({"desired_rev":1,"desired":{}} {})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<DesiredReply>(c.text);
    ASSERT_FALSE(r) << c.text;
    // The last row, with a second value after the first, has to fail, but its message is not
    // pinned.
    if (c.error) {
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

// The outer optional of the input decides whether the key is written, the inner one whether it
// holds a name or null: InputChange{} gives "input_device":null, while nullopt leaves the key out.
// 1.1f shows up as 1.100000023841858 because the float is widened to a double first, and NaN
// becomes null.
TEST(BackendDesired, RequestBody) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::optional<float> gain;
    std::optional<InputChange> input;
    const char* body;
  } cases[] = {
      {std::nullopt, std::nullopt, "{}"},
      {1.1f, std::nullopt, R"({"gain_db":1.100000023841858})"},
      {-3.5f, std::nullopt, R"({"gain_db":-3.5})"},
      {nan, std::nullopt, R"({"gain_db":null})"},
      {std::nullopt, InputChange{}, R"({"input_device":null})"},
      {-6.0f, InputChange{"a \"b\""}, R"({"gain_db":-6.0,"input_device":"a \"b\""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desired_request_body(c.gain, c.input), c.body);
  }
}

// Unknown words do not fail the read: state "paused" becomes Unknown and part "watch" becomes
// Other. A value that is neither a string nor null, such as 3 or false, does fail. In an object
// your_part may be missing or null, but an array must spell out all three elements, so
// ["t1","completed"] is refused while a closing null makes it read.
TEST(BackendHandover, TransitionReading) {
  struct Case {
    const char* text;
    std::optional<Transition> want;  // none: refused
  } cases[] = {
      {R"({"id":"t1","state":"requested","your_part":"release"})",
       Transition{"t1", TransitionState::Requested, TransitionPart::Release}},
      {R"({"id":"t1","state":"paused","your_part":"watch"})",
       Transition{"t1", TransitionState::Unknown, TransitionPart::Other}},
      {R"({"id":"t1","state":"released"})", Transition{"t1", TransitionState::Released, {}}},
      {R"({"id":"t1","state":"released","your_part":null})",
       Transition{"t1", TransitionState::Released, {}}},
      {R"(["t1","completed",null])", Transition{"t1", TransitionState::Completed, {}}},
      {R"(["t1","completed"])", std::nullopt},
      {R"({"id":"t1"})", std::nullopt},
      {R"({"id":"t1","state":3})", std::nullopt},
      {R"({"id":"t1","state":"failed","your_part":false})", std::nullopt},
      {R"({"id":"t1","id":"t2","state":"failed"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Transition>(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
  EXPECT_EQ(json::from_text<Transition>(R"({"id":"t1"})").error().message,
            "missing field `state` at line 1 column 11");
  EXPECT_EQ(json::from_text<Transition>(R"(["t1"])").error().message,
            "invalid length 1, expected struct Transition with 3 elements at line 1 column 6");
  EXPECT_EQ(json::from_text<Transition>(R"(["t1","released"])").error().message,
            "invalid length 2, expected struct Transition with 3 elements at line 1 column 17");
}

TEST(BackendHandover, AcknowledgementForms) {
  TransitionAck ack{"t1", AckState::Connected};
  EXPECT_EQ(json::to_text(ack), R"({"id":"t1","state":"connected"})");
  const auto pretty = json::to_text(ack, json::Layout::pretty);
  EXPECT_EQ(pretty, "{\n  \"id\": \"t1\",\n  \"state\": \"connected\"\n}");
  EXPECT_EQ(json::from_text<TransitionAck>(pretty).value(), ack);

  // Unlike a Transition, an acknowledgement refuses an unknown state.
  EXPECT_EQ(json::from_text<TransitionAck>(R"({"id":"t1","state":"done"})").error().message,
            "unknown variant `done`, expected `released` or `connected` at line 1 column 25");
  EXPECT_EQ(json::from_text<TransitionAck>(R"({"state":"released"})").error().message,
            "missing field `id` at line 1 column 20");
  // The log name is capitalised, unlike the JSON word "released".
  EXPECT_EQ(log_name(AckState::Released), "Released");
}

}  // namespace
}  // namespace korvale::backend
