/*
 * Table-driven and single checks of the text helpers, with inputs spelled as raw bytes so that
 * malformed sequences can be written exactly. They cover cleaning and cutting a line, replacing
 * broken UTF-8, trimming and ASCII lower-casing. The expected strings also fix how many
 * replacements a broken sequence yields.
 */
#include "core/util/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvale::util {
namespace {

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(SanitizeLine, Cases) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"  a\tb\r\nc  ", 10, "abc"},
      {"a\x7f"
       "b\xc2\x85"
       "c\xc2\x9f"
       "d",
       10, "abcd"},  // DEL, NEL and C1 controls go
      {"\xc2\xa0\xe2\x80\xa8\xe3\x80\x80 x y \xe2\x80\x83", 10, "x y"},  // Unicode spaces trimmed
      {"ab \xc2\xa0 cd", 4, "ab"},  // white space left at the cut is trimmed
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xf0\x9f\x98\x82", 2, "\xf0\x9f\x98\x80\xf0\x9f\x98\x81"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},  // characters, not bytes
      {"a\xff"
       "b\xe2\x82",
       10,
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},  // malformed -> U+FFFD
      {"abc", 0, ""},
      {"\t\r\n", 10, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_line(c.in, c.max), c.out) << c.in;
  }
}

TEST(SanitizeLine, KeepsFirstCharactersOfLongText) {
  const std::string long_text = repeat("\xc3\xa9", 300);
  // The input is 600 bytes long and 512 remain: the limit of 256 counts two-byte characters.
  EXPECT_EQ(sanitize_line(long_text, 256), repeat("\xc3\xa9", 256));
  // The largest possible limit must simply mean no cut.
  EXPECT_EQ(sanitize_line(long_text, SIZE_MAX), long_text);
}

TEST(Utf8, DecodesAndReplacesMalformedSequences) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The number of replacements follows from the second-byte bounds. In ED A0 80, A0 exceeds the
  // 0x9F allowed after ED, so ED is consumed alone and the two bytes left are strays: three
  // replacements. In E2 82 x, 82 is acceptable, so both bytes go into one.
  const Case cases[] = {
      {"plain \xe2\x82\xac \xf0\x9f\x8e\xb5", "plain \xe2\x82\xac \xf0\x9f\x8e\xb5"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong '/'
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // > U+10FFFF
      {"\xe2\x82x", "\xef\xbf\xbdx"},  // truncated sequence is one replacement
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
  }
}

TEST(Trim, UnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("\xe2\x80\x89 host \xc2\xa0\n"), "host");
  EXPECT_EQ(trim("\xe2\x80\x8b"
                 "x"),
            "\xe2\x80\x8b"
            "x");  // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
  // The bytes C3 89 encode an upper-case letter, yet stay unchanged because only ASCII letters are
  // mapped.
  EXPECT_EQ(ascii_lower("Linux 6.1-AMD64 \xc3\x89"), "linux 6.1-amd64 \xc3\x89");
}

}  // namespace
}  // namespace korvale::util
