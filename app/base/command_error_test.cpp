/*
 * Pins the exact JSON text of shell and engine errors, and the trimming done by non_empty. The
 * JSON is compared as plain text, so even a change of key order or spacing fails here.
 */
#include "app/base/command_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvale::app {
namespace {

using api::CoreError;

TEST(CommandErrors, ShellFormKeepsOrderAndEscapesOnOneLine) {
  EXPECT_EQ(shell_error_json("core_unavailable", "the audio core is still starting"),
            R"({"code":"core_unavailable","detail":"the audio core is still starting"})");
  // In the raw string \n is two characters, a backslash and an n: the detail's line break is
  // escaped, which keeps the JSON on one line.
  EXPECT_EQ(shell_error_json("other", "say \"hi\"\nthen \\ go"),
            R"({"code":"other","detail":"say \"hi\"\nthen \\ go"})");
  // Invalid UTF-8 in a detail never breaks the JSON text.
  EXPECT_EQ(shell_error_json("other", "bad \xff byte"),
            "{\"code\":\"other\",\"detail\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(CommandErrors, EngineFormHasDetailOnlyForTextCodes) {
  struct Case {
    CoreError error;
    std::string json;
  };
  // A code without a text loses a detail it was given, as "dropped" shows. Other is a code with a
  // text, so its key is written even when the detail is empty.
  const Case cases[] = {
      {CoreError(CoreError::Code::OnAir), R"({"code":"on_air"})"},
      {CoreError(CoreError::Code::NotLoggedIn, "dropped"), R"({"code":"not_logged_in"})"},
      {CoreError(CoreError::Code::Storage, "core.lock is held"),
       R"({"code":"storage","detail":"core.lock is held"})"},
      {CoreError(CoreError::Code::Other), R"({"code":"other","detail":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(core_error_json(c.error), c.json) << c.json;
}

TEST(CommandErrors, NonEmptyTrimsUnicodeWhiteSpace) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // E2 80 83 is the em space U+2003 and C2 85 the next-line control U+0085. Both are white space
  // in Unicode, so trimming has to go by code points, not by single bytes.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\r\n \xC2\xA0\xE3\x80\x80", std::nullopt},  // NBSP and ideographic space count too
      {"  Song title \n", "Song title"},
      {"\xE2\x80\x83two  words\xC2\x85", "two  words"},  // inner blanks kept
  };
  for (const auto& c : cases) EXPECT_EQ(non_empty(c.in), c.out) << c.in.value_or("<none>");
}

}  // namespace
}  // namespace korvale::app
