/*
 * Checks the codec from the caller's side: small enums and records are read from JSON text, and
 * the value or the error message is compared, often with its exact line and column. Rec serves
 * most tests because it mixes required, optional and defaulted fields with a nested list. Some
 * tests go through to_text, to_value or read_record directly, to cover writing, values built in
 * memory and unknown members.
 */
#include "core/json/codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "core/json/json.hpp"

namespace korvale::json {
namespace {

enum class Colour { red, dark_green };
// A name's index is its enumerator's value: read_enum casts the matching index and write_value
// indexes by the value, so both lists must keep the same order.
constexpr auto json_names(Colour) { return std::array<std::string_view, 2>{"red", "dark_green"}; }
constexpr std::string_view json_enum_name(Colour) { return "Colour"; }

// Has a json_fallback, so an unknown string reads as `other` instead of failing, and no
// json_enum_name, so a wrong type is reported as "expected a variant name".
enum class Part { release, take, other };
constexpr auto json_names(Part) {
  return std::array<std::string_view, 3>{"release", "take", "other"};
}
constexpr Part json_fallback(Part) { return Part::other; }

struct Inner {
  std::string name;
  bool operator==(const Inner&) const = default;
  static auto json_fields() {
    // keep_default lets `{}` read as an Inner with an empty name.
    return std::tuple{field("name", &Inner::name, Missing::keep_default)};
  }
};

struct Rec {
  static constexpr std::string_view kJsonName = "Rec";
  std::uint16_t port = 0;
  float gain = 0.0f;
  std::optional<std::string> note;
  std::string format = "mp3";
  Colour colour = Colour::red;
  std::vector<Inner> items;
  std::optional<float> level;
  bool operator==(const Rec&) const = default;
  // The order here is also the layout of the array form: `[1,2]` fills port and gain, and the five
  // fields left over are optional or keep their defaults. Moving a field changes which element it
  // takes.
  static auto json_fields() {
    return std::tuple{field("port", &Rec::port),
                      field("gain", &Rec::gain),
                      field("note", &Rec::note),
                      field("format", &Rec::format, Missing::keep_default),
                      field("colour", &Rec::colour, Missing::keep_default),
                      field("items", &Rec::items, Missing::keep_default),
                      field("level", &Rec::level)};
  }
};

// Columns count from 1 and point at a value's last character: in `{"port":70000` the digits take
// columns 9 to 13, hence 13. A missing field is reported at the end of the record that lacks it,
// so at its closing brace or bracket.
TEST(JsonCodec, ReadEdgeCases) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"port":8000,"gain":-1})", nullptr},
      {R"({"port":8000,"gain":1,"zz":1,"zz":[2]})", nullptr},  // unknown keys, even repeated
      {R"({"port":8000,"gain":1,"port":8001})", "duplicate field `port` at line 1 column 33"},
      {R"({"gain":1})", "missing field `port` at line 1 column 10"},
      {R"({"port":8000})", "missing field `gain` at line 1 column 13"},
      {R"({"port":70000,"gain":1})",
       "invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {R"({"port":-1,"gain":1})", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
      {R"({"port":8000.5,"gain":1})",
       "invalid type: floating point `8000.5`, expected u16 at line 1 column 14"},
      {R"({"port":443.0,"gain":1})",
       "invalid type: floating point `443.0`, expected u16 at line 1 column 13"},
      {R"({"port":1e2,"gain":1})",
       "invalid type: floating point `100.0`, expected u16 at line 1 column 11"},
      {R"({"port":"8000","gain":1})", "invalid type: string, expected u16 at line 1 column 14"},
      {R"({"port":1,"gain":null})", "invalid type: null, expected f32 at line 1 column 21"},
      {R"({"port":1,"gain":1,"colour":"Red"})",
       "unknown variant `Red`, expected `red` or `dark_green` at line 1 column 33"},
      {R"({"port":1,"gain":1,"colour":" red"})",
       "unknown variant ` red`, expected `red` or `dark_green` at line 1 column 34"},
      {R"({"port":1,"gain":1,"colour":0})",
       "invalid type: integer `0`, expected enum Colour at line 1 column 29"},
      {R"({"port":1,"gain":1,"colour":{"dark_green":null}})", nullptr},
      {R"([1,2])", nullptr},
      {R"([1,2,null,"aac","red",[],null])", nullptr},
      {R"([1,2,null,"aac","red",[],null,3])",
       "invalid length 8, expected struct Rec with 7 elements at line 1 column 32"},
      {R"([1])", "missing field `gain` at line 1 column 3"},
      {R"("x")", "invalid type: string, expected struct Rec at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Rec>(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    } else {
      // The streamed operands are evaluated only if the expectation fails, so error() is not
      // called on a result that holds a value.
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    }
  }
}

struct Login {
  static constexpr std::string_view kJsonName = "Login";
  std::string user;
  std::string password;
  static auto json_fields() {
    // When reading the password fails, read_field swaps the message for one built from the kind of
    // value alone; the case with an object as password takes that path.
    return std::tuple{field("user", &Login::user), secret_field("password", &Login::password)};
  }
};

// Without a kJsonName, record_name falls back to "record", which the last case below expects.
struct Reply {
  Login login;
  std::vector<Login> others;
  std::uint16_t port = 0;
  static auto json_fields() {
    return std::tuple{field("login", &Reply::login), field("others", &Reply::others),
                      field("port", &Reply::port)};
  }
};

// A secret where a record holding it, a list or a number was expected: the error that reaches
// the log and the screen names the type it found, never the text.
TEST(JsonCodec, TypeErrorsNeverQuoteTheText) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"login":"S3cr3tPw"})", "expected struct Login"},
      {R"({"login":{"user":"u","password":"p"},"others":"S3cr3tPw"})", "expected a sequence"},
      {R"({"login":["u","p"],"others":[],"port":"S3cr3tPw"})", "expected u16"},
      {R"({"login":{"user":"u","password":{"S3cr3tPw":1}}})", "expected a string"},
      {R"("S3cr3tPw")", "expected struct record"},
  };
  // The fourth case also lacks others and port, but read_record keeps the first failure and skips
  // the later fields, so the password error is the one seen.
  for (const auto& c : cases) {
    auto r = from_text<Reply>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message.find("S3cr3tPw"), std::string::npos) << r.error().message;
    // Shows that the case failed at the intended field and not for some other reason.
    EXPECT_NE(r.error().message.find(c.expected), std::string::npos) << r.error().message;
  }
}

// Errors name where the offending value ends, across lines and inside nested records; a value
// made in memory has no position to give.
TEST(JsonCodec, ErrorsCarryTheLineAndColumnOfTheValue) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\n  \"port\": 70000\n}",
       "invalid value: integer `70000`, expected u16 at line 2 column 15"},
      {"{\n  \"port\": 1,\n  \"gain\": 2,\n  \"items\": [{\"name\": 3}]\n}",
       "invalid type: integer `3`, expected a string at line 4 column 22"},
      {"{\"port\": 1,\r\n \"note\": null\n}", "missing field `gain` at line 3 column 1"},
      {"{\"port\": 1}\n", "missing field `gain` at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Rec>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
  Value in_memory = to_value(Rec{});
  // Swaps only the value and keeps the key, so port is found but has the wrong type.
  for (auto& [key, value] : in_memory.object) {
    if (key == "port") value = Value::from_string("x");
  }
  Rec out;
  EXPECT_EQ(read_record(in_memory, out).error().message, "invalid type: string, expected u16");
}

TEST(JsonCodec, DefaultsAndRoundTrip) {
  // Leaves out format and note: the first keeps its member initialiser, the second is reset to
  // empty.
  auto r = from_text<Rec>(R"({"port":8000,"gain":-16,"items":[{}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->format, "mp3");
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->items.at(0).name, "");
  EXPECT_EQ(
      to_text(*r),
      R"({"port":8000,"gain":-16.0,"note":null,"format":"mp3","colour":"red","items":[{"name":""}],"level":null})");
  // The quote in note needs escaping, and 0.1f has no exact decimal shorthand, so equality after
  // the round trip also covers escapes and float precision.
  Rec full{443, 0.1f, "n\"", "aac", Colour::dark_green, {{"a"}, {"b"}}, 3.5f};
  auto back = from_text<Rec>(to_text(full, Layout::pretty));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, full);
}

TEST(JsonCodec, NonFiniteFloats) {
  Rec r;
  // write_value clamps a plain float to the largest finite one, but passes the content of an
  // optional float on unclamped, so the two members end up written differently.
  r.gain = std::numeric_limits<float>::infinity();
  r.level = std::numeric_limits<float>::quiet_NaN();
  std::string text = to_text(r);
  // A required float stays a number (the text must read back); an optional one becomes null.
  EXPECT_NE(text.find(R"("gain":3.4028235e38)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("level":null)"), std::string::npos) << text;
  EXPECT_TRUE(from_text<Rec>(text));
}

// 3.4028235e38 lies slightly above the largest float but below the halfway point where rounding
// reaches infinity, so it must read as max; 1e39 is past that point.
TEST(JsonCodec, FloatsBeyondRangeBecomeInfinite) {
  struct Case {
    const char* text;
    float gain;
  } cases[] = {
      {R"({"port":1,"gain":1e39})", std::numeric_limits<float>::infinity()},
      {R"({"port":1,"gain":-1e39})", -std::numeric_limits<float>::infinity()},
      {R"({"port":1,"gain":3.4028235e38})", std::numeric_limits<float>::max()},
      {R"({"port":1,"gain":1e-50})", 0.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(from_text<Rec>(c.text)->gain, c.gain) << c.text;
}

TEST(JsonCodec, CatchAllEnumTakesStringsOnly) {
  EXPECT_EQ(from_text<Part>(R"("take")").value(), Part::take);
  EXPECT_EQ(from_text<Part>(R"("handover")").value(), Part::other);
  // An object with a single null member counts as a variant name, so "weird" reaches the fallback;
  // a bare null or a number is rejected before names are compared.
  EXPECT_EQ(from_text<Part>(R"({"weird":null})").value(), Part::other);
  EXPECT_FALSE(from_text<Part>("null"));
  auto number = from_text<Part>("3");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message,
            "invalid type: integer `3`, expected a variant name at line 1 column 1");
}

TEST(JsonCodec, UnknownMembersHandedToRest) {
  auto v = parse(R"({"port":1,"gain":2,"role":"on_air","x":null})");
  Rec r;
  // Holds pointers into the parsed document, so v has to outlive it.
  std::vector<const Value::Member*> rest;
  ASSERT_TRUE(read_record(*v, r, &rest));
  // The null member counts too: a member is handed over because its key is unknown, whatever its
  // value.
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0]->first, "role");
}

TEST(JsonCodec, ValueFormOfRecord) {
  Rec r;
  r.gain = 0.1f;
  Value v = to_value(r);
  ASSERT_TRUE(v.is_object());
  // Keys are sorted in the value form, so colour comes first although json_fields starts with
  // port.
  EXPECT_EQ(v.object.front().first, "colour");
  // Compares with the widened float, since 0.1f as a double is about 0.1000000015 and not equal to
  // 0.1.
  EXPECT_EQ(v.find("gain")->number, static_cast<double>(0.1f));
}

}  // namespace
}  // namespace korvale::json
