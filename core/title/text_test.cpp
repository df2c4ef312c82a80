/*
 * Table tests for decoding bytes to UTF-8, cleaning text down to one title line and choosing
 * between title sources. The loops stream a row's text or name, so that a failure points at its
 * row. resolve() cleans the manual and programme texts itself, so its rows depend on the cleaning
 * rules as well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/title/clean_title.hpp"
#include "core/title/decode_text.hpp"
#include "core/title/resolve.hpp"

namespace korvale::title {
namespace {

using namespace std::string_literals;
using std::nullopt;
using Opt = std::optional<std::string>;

TEST(CleanTitle, TakesTheFirstUsableLine) {
  struct Case {
    std::string text;
    Opt expected;
  };
  // Control characters inside the chosen line are dropped, not turned into spaces, so a tab joins
  // its neighbours: side\tcontrols becomes sidecontrols.
  const Case cases[] = {
      {"\n\n   \n  Artist - Song  \r\nnext line", "Artist - Song"},
      {"only line without line feed", "only line without line feed"},
      {"Caf\xC3\xA9 \xE2\x80\x94 Tune\n", "Caf\xC3\xA9 \xE2\x80\x94 Tune"},
      {"in\x01side\tcontrols\r\n", "insidecontrols"},
      // The first non-blank line decides, even when cleaning leaves nothing of it.
      {"\x01\x02\x1B\nReal title", nullopt},
      {"\xC2\x85\n", nullopt},  // NEL is white space: a blank line, nothing after it
      {"", nullopt},
      {" \t \r\n\n", nullopt},
      {std::string(300, 'x'), std::string(256, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_title(c.text), c.expected) << c.text;
}

TEST(CleanTitle, CutsByCharactersNotBytes) {
  std::string long_line;
  for (int i = 0; i < 300; ++i) long_line += "\xC3\xA9";
  const auto title = clean_title(long_line);
  ASSERT_TRUE(title);
  // 300 two-byte characters make 600 bytes; the limit of 256 characters keeps 512 of them. A limit
  // of 256 bytes would keep only 128 characters.
  EXPECT_EQ(*title, long_line.substr(0, 512));
}

TEST(DecodeText, ChoosesTheEncodingByItsFirstBytes) {
  struct Case {
    std::string_view name;
    std::string bytes;
    // True when the bytes are only the start of a file: a partial last character is then dropped.
    // In a whole file the same kind of tail is invalid UTF-8, so the text is read as windows-1252
    // and C3 becomes U+00C3.
    bool cut;
    std::string expected;
  };
  const std::string cafe = "Caf\xC3\xA9";
  // The UTF-16 rows with zero bytes need the s suffix, or the string would end at the first zero.
  // Literals are split where a hex escape would swallow the next letter, as in \xFE before C.
  const Case cases[] = {
      {"plain UTF-8", cafe, false, cafe},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + cafe, false, cafe},
      {"UTF-8 BOM, bad byte after",
       "\xEF\xBB\xBF"
       "a\xFF",
       false, "a\xEF\xBF\xBD"},
      {"UTF-16 LE",
       "\xFF\xFE"
       "C\0a\0f\0\xE9\0"s,
       false, cafe},
      {"UTF-16 BE",
       "\xFE\xFF"
       "\0C\0a\0f\0\xE9"s,
       false, cafe},
      {"UTF-16 LE surrogate pair", "\xFF\xFE\x3C\xD8\xB5\xDF"s, false, "\xF0\x9F\x8E\xB5"},
      {"UTF-16 LE lone surrogate",
       "\xFF\xFE\x3C\xD8"
       "A\0"s,
       false,
       "\xEF\xBF\xBD"
       "A"},
      {"UTF-16 BE odd last byte", "\xFE\xFF\0A\0"s, false, "A\xEF\xBF\xBD"},
      {"windows-1252", "Caf\xE9 \x80 \x93x\x94", false,
       cafe + " \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
      {"two bytes are no UTF-8 BOM", "\xEF\xBB", false, "\xC3\xAF\xC2\xBB"},
      {"whole file ending mid-character", "ab\xC3", false, "ab\xC3\x83"},
      {"cut file ending mid-character",
       "a\xC3\xA9"
       "b\xE2\x82",
       true,
       "a\xC3\xA9"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.cut), c.expected) << c.name;
}

TEST(Resolve, PicksTheFirstUsableSource) {
  using api::TitleSource;
  struct Case {
    Opt manual, file, programme;
    bool fallback;
    ResolvedTitle expected;
  };
  // A manual title that cleans to nothing (spaces, \x01) counts as absent. The file title keeps
  // its spaces, and the programme needs the flag.
  const Case cases[] = {
      {"  Manual  ", "File", "Prog", true, {"Manual", TitleSource::Manual}},
      {"   ", "File", "Prog", true, {"File", TitleSource::NowPlayingFile}},
      {nullopt, " File as given ", "Prog", true, {" File as given ", TitleSource::NowPlayingFile}},
      {"\x01", nullopt, " Prog \n2", true, {"Prog", TitleSource::Programme}},
      {nullopt, nullopt, "Prog", false, {nullopt, TitleSource::None}},
      {nullopt, nullopt, "  ", true, {nullopt, TitleSource::None}},
      {nullopt, nullopt, nullopt, true, {nullopt, TitleSource::None}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.manual, c.file, c.programme, c.fallback), c.expected)
        << c.manual.value_or("-") << " / " << c.file.value_or("-");
  }
}

}  // namespace
}  // namespace korvale::title
