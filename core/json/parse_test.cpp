#include "core/json/parse.hpp"

#include <gtest/gtest.h>

#include <string>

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
  EXPECT_EQ(v->object[2].second.integer, -2);
  EXPECT_EQ(v->object[1].second.array.size(), 3u);
  EXPECT_EQ(v->object[3].second.kind, Value::Kind::number);
  EXPECT_EQ(v->object[4].second.unsigned_integer, 18446744073709551615u);
}

TEST(JsonParse, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)));
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_TRUE(parse(nested(127), 127));
  EXPECT_FALSE(parse(nested(128), 127));
}

}  // namespace
}  // namespace korvale::json
