/*
 * Checks which failure bodies yield a code or a detail and in what form each comes out.
 */
#include "core/backend/error_body.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvale::backend {
namespace {

TEST(BackendErrorBody, ReadsWhatItCanAndNothingOfAWrongType) {
  using O = std::optional<std::string>;
  struct Case {
    const char* body;
    O code;
    O detail;
  };
  // A member of the wrong type loses both fields, even the one that is sound. In an array both
  // must be present, so ["c"] gives nothing, while an object may leave either out.
  const Case cases[] = {
      {R"({"code":"radio_required","detail":"pick one"})", "radio_required", "pick one"},
      {R"({"detail":"only detail"})", std::nullopt, "only detail"},
      {R"({"code":"transition_in_progress"})", "transition_in_progress", std::nullopt},
      {R"({"code":"x","extra":{"deep":[1,2]},"detail":"d"})", "x", "d"},
      {R"({"code":null,"detail":null})", std::nullopt, std::nullopt},
      {R"({"code":""})", "", std::nullopt},
      {R"({"code":42,"detail":"lost with the code"})", std::nullopt, std::nullopt},
      {R"({"code":"lost with the detail","detail":{}})", std::nullopt, std::nullopt},
      {R"({"code":"a","code":"b"})", std::nullopt, std::nullopt},
      {R"(["c","d"])", "c", "d"},
      {R"(["c"])", std::nullopt, std::nullopt},
      {"<html>Service Unavailable</html>", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {R"({"code":"a"} {"code":"b"})", std::nullopt, std::nullopt},
      {"\"just a string\"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const ErrorBody got = read_error_body(c.body);
    EXPECT_EQ(got.code, c.code) << c.body;
    EXPECT_EQ(got.detail, c.detail) << c.body;
  }
}

TEST(BackendErrorBody, TheCodeComesOutAsSentTheDetailAsOneCleanLine) {
  const ErrorBody got =
      read_error_body(R"({"code":" bad\r\nX-Forged: 1","detail":"  line one\nline two  "})");
  EXPECT_EQ(got.code, " bad\r\nX-Forged: 1");
  // The line break is removed, not turned into a space, which joins "one" and "line"; the outer
  // spaces are trimmed.
  EXPECT_EQ(got.detail, "line oneline two");
  const ErrorBody long_detail =
      read_error_body(R"({"detail":")" + std::string(1000, 'x') + R"("})");
  // The 1000 characters are cut to 256; x takes one byte, so size() counts characters here.
  EXPECT_EQ(long_detail.detail->size(), 256u);
}

}  // namespace
}  // namespace korvale::backend
