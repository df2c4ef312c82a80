/*
 * Checks number formatting, string escaping, both text layouts and the sorted value form. Several
 * tests lean on parse, either to build their input or to prove that the written text can be read
 * again, so a fault in the parser can fail them too.
 */
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/json/parse.hpp"

namespace korvale::json {
namespace {

TEST(JsonWriter, F32ShortestFormsReadBackExactly) {
  // The rows include the switch between plain and exponent form: 1e12f has 13 digits before the
  // point and is written out, 1e13f has 14 and is not.
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {-16.0f, "-16.0"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {0.1f, "0.1"},
      {-9.5f, "-9.5"},
      {12.0f, "12.0"},
      {1e-7f, "1e-7"},
      {0.001234f, "0.001234"},
      {123456.79f, "123456.79"},
      {1e13f, "1e13"},
      {1e12f, "1000000000000.0"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-120.0f, "-120.0"},
      {0.3f, "0.3"},
  };
  for (const auto& c : cases) {
    std::string text = format_f32(c.value);
    EXPECT_EQ(text, c.text);
    float back = std::strtof(text.c_str(), nullptr);
    EXPECT_EQ(back, c.value) << text;
    // -0.0f == 0.0f holds, so the comparison above would miss a lost sign.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << text;
  }
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/é€😀", "\"\x7f/é€😀\""},
      {"\xFF"
       "ab\xE2\x82",
       "\"\xEF\xBF\xBD"
       "ab\xEF\xBF\xBD\""},                                          // invalid UTF-8 replaced
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // lone surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted(out, c.in);
    EXPECT_EQ(out, c.out);
    // Whatever the input bytes were, the literal must be a valid JSON text by itself.
    EXPECT_TRUE(parse(out)) << out;
  }
}

// Has "b" before "a" so that a layout which sorted the keys would fail, and both an empty object
// and an empty array, which the pretty layout must keep on one line.
Value sample() {
  auto v = parse(R"({"b":[1,{"x":null}],"a":{},"c":[],"d":-16.5,"e":"t"})");
  return *v;
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  EXPECT_EQ(to_text(sample(), Layout::compact),
            R"({"b":[1,{"x":null}],"a":{},"c":[],"d":-16.5,"e":"t"})");
  EXPECT_EQ(to_text(sample(), Layout::pretty),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"a\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": -16.5,\n"
            "  \"e\": \"t\"\n"
            "}");
}

TEST(JsonWriter, ValueFormSortsKeysAndWidensFloats) {
  ValueWriter w;
  w.begin_object();
  w.key("zeta");
  w.f32(0.1f);
  w.key("Alpha");
  w.f32(std::numeric_limits<float>::quiet_NaN());
  w.key("alpha");
  w.string("\xFFx");
  w.end_object();
  Value v = w.take();
  ASSERT_EQ(v.object.size(), 3u);
  // Byte order puts "A" (0x41) before "a" (0x61), so "Alpha" comes first, then "alpha", then
  // "zeta".
  EXPECT_EQ(v.object[0].first, "Alpha");
  EXPECT_TRUE(v.object[0].second.is_null());
  EXPECT_EQ(v.object[1].second.string, "\xEF\xBF\xBDx");
  // The widened float is about 0.10000000149, not the double 0.1; widening must not round it to
  // the shorter decimal.
  EXPECT_EQ(v.object[2].second.number, static_cast<double>(0.1f));
}

TEST(JsonWriter, ValueFormKeepsTheOrderOfRepeatedKeys) {
  auto doc = parse(R"({"b":1,"a":2,"c":{"y":0,"x":1,"y":2},"b":3,"a":4,"a":5})");
  ASSERT_TRUE(doc);
  ValueWriter w;
  write(w, *doc);
  // Members move by key only: the values of "a" stay 2, 4, 5, and inside "c" the two "y" keep 0
  // before 2.
  EXPECT_EQ(to_text(w.take()), R"({"a":2,"a":4,"a":5,"b":1,"b":3,"c":{"x":1,"y":0,"y":2}})");
}

}  // namespace
}  // namespace korvale::json
