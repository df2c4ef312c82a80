/*
 * Pins down which texts parse accepts, the tree it builds and the exact wording of its errors. The
 * larger tests are tables: a loop runs parse on each row, so a new case is a new row. Both limits,
 * on nesting and on the number of values, are tested on each side of the border with texts built
 * by small lambdas. Messages are compared whole, so a change in wording or in how columns are
 * counted shows up here.
 */
#include "core/json/parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korvale::json {
namespace {

TEST(JsonParse, AcceptsOnlyOneValueWithJsonWhiteSpace) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {" \t\r\n{\"a\":1}\n ", true},
      {"\xEF\xBB\xBF{}", false},  // byte-order mark
      {"{} x", false},            // trailing text
      {"{}{}", false},            // two values
      {"1 2", false},
      {"", false},
      {"\f{}", false},  // form feed is not JSON white space
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"\"\xFF\"", false},  // invalid UTF-8 inside a string
      {"1e400", false},     // out of range
      {"null", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(JsonParse, KeepsMemberOrderAndDuplicates) {
  auto v = parse(R"({"b":1,"a":[true,null,"x"],"b":-2,"c":1.5,"d":18446744073709551615})");
  ASSERT_TRUE(v) << v.error().message;
  ASSERT_EQ(v->object.size(), 5u);
  EXPECT_EQ(v->object[0].first, "b");
  EXPECT_EQ(v->object[2].first, "b");
  EXPECT_EQ(v->object[2].second.kind, Value::Kind::integer);
  // The second "b" has its own place at index 2 with -2; the first, at index 0, is not
  // overwritten.
  EXPECT_EQ(v->object[2].second.integer, -2);
  EXPECT_EQ(v->object[1].second.array.size(), 3u);
  EXPECT_EQ(v->object[3].second.kind, Value::Kind::number);
  // This is 2^64 - 1. A signed 64-bit integer cannot hold it and a double would round it to 2^64,
  // so only the unsigned kind gives it back exactly.
  EXPECT_EQ(v->object[4].second.unsigned_integer, 18446744073709551615u);
}

TEST(JsonParse, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Depth counts open brackets: 128 nested arrays just pass the default limit and 129 fail. The
  // calls with 127 show that the argument moves the border.
  EXPECT_TRUE(parse(nested(128)));
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_TRUE(parse(nested(127), 127));
  EXPECT_FALSE(parse(nested(128), 127));
}

// A login reply cut off or broken inside the token, a configuration reply inside the password:
// the error names the place and the fault, and never quotes the text it was reading.
TEST(JsonParse, ErrorsNameThePlaceAndTheFaultButNotTheText) {
  constexpr std::string_view kSecret = "s3cr3t-T0ken";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"device_id":"d","token":"s3cr3t-T0ken-4)",
       "syntax error while parsing value - invalid string: missing closing quote at line 1 "
       "column 40"},
      {R"({"token":"s3cr3t-T0ken\q42"})",
       "syntax error while parsing value - invalid string: forbidden character after backslash "
       "at line 1 column 24"},
      {"{\"source\":{\n  \"password\": \"s3cr3t-T0ken\\u12x4\"}}",
       "syntax error while parsing value - invalid string: '\\u' must be followed by 4 hex "
       "digits at line 2 column 32"},
      {"[\"s3cr3t-T0ken\x01\"]",
       "syntax error while parsing value - invalid string: control character U+0001 (SOH) must "
       "be escaped to \\u0001 at line 1 column 15"},
      {"[\"s3cr3t-T0ken\xFF\"]",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 "
       "column 15"},
      {R"({"s3cr3t-T0ken)",
       "syntax error while parsing object key - invalid string: missing closing quote; expected "
       "string literal at line 1 column 14"},
      {"[s3cr3t-T0ken]", "syntax error while parsing value - invalid literal at line 1 column 2"},
      {"[1e400]", "number out of range at line 1 column 7"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    // Looking for the first six characters alone also catches a message that quotes just the start
    // of the token.
    EXPECT_EQ(r.error().message.find(kSecret.substr(0, 6)), std::string::npos) << c.text;
  }
}

TEST(JsonParse, BoundsTheValuesOfOneDocument) {
  // n tiny values inside one container: the container itself is a value too.
  auto many = [](std::size_t n, std::string_view item, char open, char close) {
    std::string text(1, open);
    for (std::size_t i = 0; i < n; ++i) {
      if (i != 0) text += ',';
      text += item;
    }
    return text + close;
  };
  // The container takes one of the 100000 places, which leaves 99999 for the items.
  const std::size_t fit = kMaxValues - 1;
  EXPECT_TRUE(parse(many(fit, "0", '[', ']')));
  EXPECT_TRUE(parse(many(fit / 2, "[]", '[', ']')));
  EXPECT_TRUE(parse(many(fit, R"("a":0)", '{', '}')));
  // A number ends only when the next character is read, so the 100000th "0", at column 200000, is
  // reported at 200001. An empty array is counted at its opening bracket, 2 + 3 × 99999 = 299999.
  // The last row has two containers around the items, so the 99999th null is already one too many;
  // it ends at 5 × 99999 = 499995.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {many(fit + 1, "0", '[', ']'), "too many values (more than 100000) at line 1 column 200001"},
      {many(fit + 1, "[]", '[', ']'), "too many values (more than 100000) at line 1 column 299999"},
      {many(fit + 1, R"("a":0)", '{', '}'),
       "too many values (more than 100000) at line 1 column 600001"},
      {"[\n" + many(fit + 1, "null", '[', ']') + "\n]",
       "too many values (more than 100000) at line 2 column 499995"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    // These texts run to hundreds of thousands of characters, so a failure prints only the start.
    ASSERT_FALSE(r) << c.text.substr(0, 20);
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace korvale::json
