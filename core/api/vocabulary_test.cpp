#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/api/backend_status.hpp"
#include "core/api/blocker.hpp"
#include "core/api/mode.hpp"
#include "core/api/role.hpp"
#include "core/api/transition.hpp"

namespace korvale::api {
namespace {

using Code = CoreError::Code;

TEST(BlockerTest, RefusalErrorHasTheCodeOfTheSameName) {
  const BackendStatus backend;
  for (std::size_t i = 0; i < json_names(Blocker{}).size(); ++i) {
    const auto blocker = static_cast<Blocker>(i);
    const auto error = refusal_error(blocker, backend);
    EXPECT_EQ(json_name(error.code()), json_names(blocker)[i]);
    if (blocker != Blocker::BackendUnreachable) {
      EXPECT_EQ(error.detail(), std::nullopt);
    }
  }
}

TEST(BlockerTest, UnreachableTakesTheDetailOnlyFromAnUnreachableError) {
  struct Case {
    std::optional<CoreError> last_error;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {CoreError(Code::BackendUnreachable, "connection refused"), "connection refused"},
      {std::nullopt, ""},
      {CoreError(Code::Backend, "HTTP 500"), ""},
  };
  for (const auto& c : cases) {
    BackendStatus backend;
    backend.last_error = c.last_error;
    const auto error = refusal_error(Blocker::BackendUnreachable, backend);
    EXPECT_EQ(error, CoreError(Code::BackendUnreachable, c.detail));
  }
  EXPECT_EQ(to_string(refusal_error(Blocker::BackendUnreachable, {})), "backend unreachable: ");
}

TEST(TransitionTest, InProgressRule) {
  using S = TransitionState;
  using P = TransitionPart;
  struct Case {
    S state;
    std::optional<P> part;
    bool in_progress;
  };
  const std::vector<Case> cases = {
      {S::Requested, P::Release, true}, {S::Released, P::Release, true},
      {S::Requested, P::Take, true},    {S::Released, P::Take, true},
      {S::Completed, P::Take, false},   {S::Failed, P::Release, false},
      {S::Cancelled, P::Take, false},   {S::Unknown, P::Release, false},
      {S::Requested, P::Other, false},  {S::Requested, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_progress(c.state, c.part), c.in_progress)
        << static_cast<int>(c.state) << " " << (c.part ? static_cast<int>(*c.part) : -1);
    EXPECT_EQ((TransitionStatus{"t1", c.state, c.part}.in_progress()), c.in_progress);
  }
}

TEST(LogNameTest, LogNamesAreNotTheJsonStrings) {
  EXPECT_EQ(log_name(Role::OnAir), "OnAir");
  EXPECT_EQ(log_name(Role::Standby), "Standby");
  EXPECT_EQ(log_name(Mode::Korvale), "Korvale");
  EXPECT_EQ(log_name(Mode::Standalone), "Standalone");
}

TEST(BackendStatusTest, StartRecordTrimsTheAddress) {
  const auto status = BackendStatus::at_start("  https://radio.example/api//\n");
  EXPECT_EQ(status.url, "https://radio.example/api");
  EXPECT_FALSE(status.reachable);
  EXPECT_FALSE(status.revoked);
  EXPECT_EQ(status.last_ok, std::nullopt);
  EXPECT_EQ(status.unreachable_since, std::nullopt);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(BackendStatus::at_start(" \t ").url, "");
}

}  // namespace
}  // namespace korvale::api
