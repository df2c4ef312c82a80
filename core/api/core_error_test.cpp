#include "core/api/core_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::api {
namespace {

using Code = CoreError::Code;

TEST(CoreErrorTest, DisplayTexts) {
  struct Case {
    CoreError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {CoreError(Code::NotLoggedIn), "not logged in"},
      {CoreError(Code::SourcePasswordUnavailable),
       "this radio's source password must be renewed by Korvale first"},
      {CoreError(Code::ChannelChangeOnAir),
       "the channel can only be changed while this device is on standby"},
      {CoreError(Code::InvalidInput, "target out of range"), "invalid input: target out of range"},
      {CoreError(Code::BackendUnreachable), "backend unreachable: "},
      {CoreError(Code::Backend, "a \"quoted\"\nline"), "backend error: a \"quoted\"\nline"},
      {CoreError(Code::Audio, "no device"), "audio error: no device"},
      {CoreError(Code::Storage, "disk full"), "storage error: disk full"},
      {CoreError(Code::Other, "core task failed: lost"), "core task failed: lost"},
      {CoreError(Code::Other), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

TEST(CoreErrorTest, DetailOnlyForTextCarryingCodes) {
  EXPECT_EQ(CoreError(Code::OnAir, "ignored").detail(), std::nullopt);
  EXPECT_EQ(CoreError(Code::OnAir, "ignored"), CoreError(Code::OnAir));
  EXPECT_EQ(CoreError(Code::Other).detail(), "");
  EXPECT_NE(CoreError(Code::Backend, "Busy"), CoreError(Code::Backend, "busy"));
  EXPECT_NE(CoreError(Code::Backend, "x"), CoreError(Code::Storage, "x"));
}

TEST(CoreErrorTest, DebugForm) {
  EXPECT_EQ(debug_string(CoreError(Code::NotLoggedIn)), "NotLoggedIn");
  EXPECT_EQ(debug_string(CoreError(Code::Other)), "Other(\"\")");
  EXPECT_EQ(debug_string(CoreError(Code::Storage, "a \"b\" \\ c\n\x01")),
            "Storage(\"a \\\"b\\\" \\\\ c\\n\\u{1}\")");
}

}  // namespace
}  // namespace korvale::api
