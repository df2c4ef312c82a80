/*
 * Checks the rules of the small shared API types: enum values and their JSON strings, the error a
 * blocker turns into, the hand-over rule and the trimming of the server address. The enum tests
 * send each text through read_and_write, so one table row covers both reading and writing. The
 * others call the function under test directly and compare its result with the expected value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/api/backend_status.hpp"
#include "core/api/blocker.hpp"
#include "core/api/mode.hpp"
#include "core/api/role.hpp"
#include "core/api/transition.hpp"
#include "core/api/warning.hpp"
#include "core/json/json.hpp"

namespace korvale::api {
namespace {

using Code = CoreError::Code;

TEST(BlockerTest, RefusalErrorHasTheCodeOfTheSameName) {
  const BackendStatus backend;
  // The index serves both as the enum value and as the position in json_names, so Blocker must
  // count up from zero in the order of its names. A name added to that list is covered here
  // without a change.
  for (std::size_t i = 0; i < json_names(Blocker{}).size(); ++i) {
    const auto blocker = static_cast<Blocker>(i);
    const auto error = refusal_error(blocker, backend);
    EXPECT_EQ(json_name(error.code()), json_names(blocker)[i]);
    // BackendUnreachable is left out because its error takes a detail from the backend status; the
    // next test covers it.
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
  // The HTTP 500 text belongs to a Backend error, so it must not pass as the reason for an
  // unreachable backend: the detail stays empty, just as with no last error.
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

// Reads `text` as a T and writes it back: the written text, or "fails" when it is refused.
template <class T>
std::string read_and_write(const std::string& text) {
  const auto read = json::from_text<T>(text);
  // A written string keeps its JSON quotes, so the bare word for a refusal cannot be mistaken for
  // a value.
  return read ? json::to_text(*read) : "fails";
}

TEST(EnumJsonTest, ClosedEnumsReadOnlyTheirExactStrings) {
  struct Case {
    std::string text;
    std::string role, mode, blocker;  // what each enum reads and writes back
  };
  // A one-key object with null is a second accepted spelling and comes back as the plain string,
  // while a payload of 1 is refused. The rows 0 and 1 show that enumerator positions are not
  // accepted either.
  const std::vector<Case> cases = {
      {R"("on_air")", R"("on_air")", "fails", "fails"},
      {R"("standby")", R"("standby")", "fails", "fails"},
      {R"("korvale")", "fails", R"("korvale")", "fails"},
      {R"("standalone")", "fails", R"("standalone")", "fails"},
      {R"("no_streams")", "fails", "fails", R"("no_streams")"},
      {R"("not_logged_in")", "fails", "fails", R"("not_logged_in")"},
      {R"({"on_air":null})", R"("on_air")", "fails", "fails"},
      {R"({"no_streams":null})", "fails", "fails", R"("no_streams")"},
      {R"({"no_streams":1})", "fails", "fails", "fails"},
      {R"("OnAir")", "fails", "fails", "fails"},
      {R"("Korvale")", "fails", "fails", "fails"},
      {R"("No_Streams")", "fails", "fails", "fails"},
      {R"("on-air")", "fails", "fails", "fails"},
      {R"(" standby")", "fails", "fails", "fails"},
      {R"("standalone ")", "fails", "fails", "fails"},
      {"0", "fails", "fails", "fails"},
      {"1", "fails", "fails", "fails"},
      {"null", "fails", "fails", "fails"},
      {"true", "fails", "fails", "fails"},
      {R"(["on_air"])", "fails", "fails", "fails"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_and_write<Role>(c.text), c.role) << c.text;
    EXPECT_EQ(read_and_write<Mode>(c.text), c.mode) << c.text;
    EXPECT_EQ(read_and_write<Blocker>(c.text), c.blocker) << c.text;
  }
  EXPECT_EQ(read_and_write<WarningCode>(R"("secrets_file")"), R"("secrets_file")");
  EXPECT_EQ(read_and_write<WarningCode>(R"("Secrets_file")"), "fails");
  // An optional mode: null means no mode chosen yet.
  EXPECT_EQ(read_and_write<std::optional<Mode>>("null"), "null");
  // Being optional adds only null: a misspelt mode is still an error and does not turn into an
  // empty value.
  EXPECT_EQ(read_and_write<std::optional<Mode>>(R"("Standalone")"), "fails");
}

TEST(EnumJsonTest, HandOverEnumsCatchEveryOtherString) {
  struct Case {
    std::string text;
    std::string state, part;
  };
  // Wrong case falls back where a closed enum would refuse it: "Requested" reads as Unknown and is
  // written as "unknown". The fallback covers strings only, so null, numbers, booleans and arrays
  // still fail.
  const std::vector<Case> cases = {
      {R"("requested")", R"("requested")", R"("other")"},
      {R"("released")", R"("released")", R"("other")"},
      {R"("completed")", R"("completed")", R"("other")"},
      {R"("failed")", R"("failed")", R"("other")"},
      {R"("cancelled")", R"("cancelled")", R"("other")"},
      {R"("release")", R"("unknown")", R"("release")"},
      {R"("take")", R"("unknown")", R"("take")"},
      {R"("Requested")", R"("unknown")", R"("other")"},
      {R"("Take")", R"("unknown")", R"("other")"},
      {R"("")", R"("unknown")", R"("other")"},
      {R"("unknown")", R"("unknown")", R"("other")"},
      {R"("other")", R"("unknown")", R"("other")"},
      {"null", "fails", "fails"},
      {"3", "fails", "fails"},
      {"false", "fails", "fails"},
      {R"(["take"])", "fails", "fails"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_and_write<TransitionState>(c.text), c.state) << c.text;
    EXPECT_EQ(read_and_write<TransitionPart>(c.text), c.part) << c.text;
  }
  EXPECT_EQ(read_and_write<std::optional<TransitionPart>>("null"), "null");
  EXPECT_EQ(read_and_write<std::optional<TransitionPart>>("1"), "fails");
}

TEST(TransitionTest, InProgressRule) {
  using S = TransitionState;
  using P = TransitionPart;
  struct Case {
    S state;
    std::optional<P> part;
    bool in_progress;
  };
  // An empty part compares unequal to both Release and Take, so the last row is false although
  // Requested is under way.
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
    // The member must agree with the free function. The extra parentheses keep the commas inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ((TransitionStatus{"t1", c.state, c.part}.in_progress()), c.in_progress);
  }
}

TEST(LogNameTest, LogNamesAreNotTheJsonStrings) {
  // The log spelling is OnAir where JSON has on_air, so neither can stand in for the other.
  EXPECT_EQ(log_name(Role::OnAir), "OnAir");
  EXPECT_EQ(log_name(Role::Standby), "Standby");
  EXPECT_EQ(log_name(Mode::Korvale), "Korvale");
  EXPECT_EQ(log_name(Mode::Standalone), "Standalone");
}

TEST(BackendStatusTest, StartRecordTrimsTheAddress) {
  // White space has to go before the slashes: the newline hides the two trailing ones until it is
  // removed, and then both are dropped.
  const auto status = BackendStatus::at_start("  https://radio.example/api//\n");
  EXPECT_EQ(status.url, "https://radio.example/api");
  EXPECT_FALSE(status.reachable);
  EXPECT_FALSE(status.revoked);
  EXPECT_EQ(status.last_ok, std::nullopt);
  EXPECT_EQ(status.unreachable_since, std::nullopt);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(BackendStatus::at_start(" \t ").url, "");
  // White space is Unicode's, as in every other outside text: no-break, ideographic, line
  // separator, next line.
  EXPECT_EQ(BackendStatus::at_start("\u00a0https://radio.example/\u3000\u2028\u0085").url,
            "https://radio.example");
  EXPECT_EQ(BackendStatus::at_start("\u2003").url, "");
}

}  // namespace
}  // namespace korvale::api
