/*
 * Renders one list that holds each kind of action and compares it with the exact text, then does
 * the same for an empty list.
 */
#include "core/role/action.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvale::role {
namespace {

TEST(RoleAction, DebugText) {
  // Kinds with a choice appear once per form. The whole number 3.0f must gain a fraction, and the
  // device name carries both quotes and a newline.
  const std::vector<Action> actions{Persist{},
                                    StopSinks{},
                                    StartSinks{true},
                                    StartSinks{false},
                                    SetGain{3.0f},
                                    SetGain{-1.5f},
                                    SetInput{std::nullopt},
                                    SetInput{"mic \"A\"\n"},
                                    Restart{},
                                    HeartbeatNow{},
                                    Notice{api::CoreError(api::CoreError::Code::UpdateRequired)},
                                    Notice{api::CoreError(api::CoreError::Code::Storage, "full")}};
  EXPECT_EQ(debug_string(actions),
            "[Persist, StopSinks, StartSinks { take: true }, StartSinks { take: false }, "
            "SetGain(3.0), SetGain(-1.5), SetInput(None), SetInput(Some(\"mic \\\"A\\\"\\n\")), "
            "Restart, HeartbeatNow, Notice(UpdateRequired), Notice(Storage(\"full\"))]");
  // With no action only the two brackets remain.
  EXPECT_EQ(debug_string(std::vector<Action>{}), "[]");
}

}  // namespace
}  // namespace korvale::role
