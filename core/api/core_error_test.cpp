/*
 * Checks the API's error value in its display, debug and JSON forms. The rule that ties the tests
 * together is that a code either carries a detail string or has none at all, and that building,
 * comparing, writing and reading agree on it. Tables of cases fix the exact texts, and a loop over
 * the codes proves that what is written can be read back.
 */
#include "core/api/core_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace korvale::api {
namespace {

using Code = CoreError::Code;

TEST(CoreErrorTest, DisplayTexts) {
  struct Case {
    CoreError error;
    std::string text;
  };
  // A detail follows its prefix unescaped, quotes and line breaks included. Without a detail the
  // prefix stays with nothing behind it, as in "backend unreachable: ". Other has no prefix, so
  // its text may be empty.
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
  // OnAir carries no detail, so the text passed in is dropped and cannot make two equal codes
  // differ.
  EXPECT_EQ(CoreError(Code::OnAir, "ignored").detail(), std::nullopt);
  EXPECT_EQ(CoreError(Code::OnAir, "ignored"), CoreError(Code::OnAir));
  // A code that carries a detail but was given none holds an empty string, not nullopt.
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

TEST(CoreErrorJsonTest, EveryCodeRoundTrips) {
  // Relies on the codes being numbered from 0 without gaps and on json_names listing them in the
  // same order.
  for (std::size_t i = 0; i < CoreError::kCodeCount; ++i) {
    const auto code = static_cast<Code>(i);
    const CoreError error(code, "say \"why\"\n");
    const std::string name(json_names(code)[i]);
    // In the raw strings \" and \n are two characters each, the escaped form of the bare quote and
    // line break in the detail.
    const std::string expected = CoreError::carries_detail(code)
                                     ? R"({"code":")" + name + R"(","detail":"say \"why\"\n"})"
                                     : R"({"code":")" + name + R"("})";
    const auto text = json::to_text(error);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(json::from_text<CoreError>(text), error) << text;
    EXPECT_EQ(json::from_value<CoreError>(json::to_value(error)), error) << text;
  }
  // The empty detail is still written, because a code that carries one cannot be read without the
  // key.
  EXPECT_EQ(json::to_text(CoreError(Code::Other)), R"({"code":"other","detail":""})");
}

TEST(CoreErrorJsonTest, ReadingEdgeCases) {
  struct Case {
    const char* text;
    std::optional<CoreError> read;  // nullopt: the read fails
  };
  // A code without a detail accepts a missing or null one, but not even an empty string; a code
  // with a detail needs a string. Names must match exactly, a repeated key fails even with the
  // same value, and unknown keys are skipped with whatever is nested in them. The array form needs
  // exactly two elements, the code and then the detail or null.
  const std::vector<Case> cases = {
      {R"({"code":"not_logged_in"})", CoreError(Code::NotLoggedIn)},
      {R"({"code":"not_logged_in","detail":null})", CoreError(Code::NotLoggedIn)},
      {R"({"detail":null,"code":"not_logged_in"})", CoreError(Code::NotLoggedIn)},
      {R"({"code":"not_logged_in","detail":"x"})", std::nullopt},
      {R"({"code":"not_logged_in","detail":""})", std::nullopt},
      {R"({"detail":"x","code":"on_air"})", std::nullopt},
      {R"({"detail":"disk full","code":"storage"})", CoreError(Code::Storage, "disk full")},
      {R"({"code":"storage"})", std::nullopt},
      {R"({"code":"storage","detail":null})", std::nullopt},
      {R"({"code":"storage","detail":7})", std::nullopt},
      {R"({"code":"NotLoggedIn"})", std::nullopt},
      {R"({"code":"NOT_LOGGED_IN"})", std::nullopt},
      {R"({"code":" on_air"})", std::nullopt},
      {R"({"code":7})", std::nullopt},
      {R"({"code":null})", std::nullopt},
      {R"({"detail":"x"})", std::nullopt},
      {R"({"code":"on_air","code":"on_air"})", std::nullopt},
      {R"({"code":"other","detail":"a","detail":"a"})", std::nullopt},
      {R"({"code":"maintenance","x":[{"a":[1,{"b":null}]},[[]]],"y":"z"})",
       CoreError(Code::Maintenance)},
      {R"(["on_air",null])", CoreError(Code::OnAir)},
      {R"(["other","lost"])", CoreError(Code::Other, "lost")},
      {R"(["on_air","x"])", std::nullopt},
      {R"(["storage",null])", std::nullopt},
      {R"(["on_air"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["on_air",null,null])", std::nullopt},
      {R"("on_air")", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(12)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = json::from_text<CoreError>(c.text);
    if (c.read) {
      EXPECT_EQ(read, *c.read) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
}

TEST(CoreErrorJsonTest, ReadErrorsNameTheCause) {
  // Takes the error without checking for one, so it may only be given texts that fail to read.
  const auto message = [](const char* text) {
    return json::from_text<CoreError>(text).error().message;
  };
  // Column 18 is the closing brace, the first place where the key is known to be missing.
  EXPECT_EQ(message(R"({"code":"storage"})"), "missing field `detail` at line 1 column 18");
  EXPECT_EQ(message(R"({"detail":null})"), "missing field `code` at line 1 column 15");
  // Column 32 is the closing quote of the second value, not the start of the repeated key at
  // column 18.
  EXPECT_EQ(message(R"({"code":"on_air","code":"on_air"})"),
            "duplicate field `code` at line 1 column 32");
  const auto unknown = message(R"({"code":"OnAir"})");
  EXPECT_NE(unknown.find("`OnAir`"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("`not_logged_in`"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("`other`"), std::string::npos) << unknown;
}

}  // namespace
}  // namespace korvale::api
