#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::json {

// A JSON document as read: objects keep their members in text order, duplicates included, so
// that the record readers can apply the duplicate-key rule. Also the in-memory value form
// (keys in ascending byte order) handed to the dashboard link.
struct Value {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    integer,
    unsigned_integer,
    number,
    string,
    array,
    object
  };
  using Member = std::pair<std::string, Value>;

  Kind kind = Kind::null;
  // Where the value ends in the text it was read from (line and column of its last character,
  // both from 1), for messages; 0 when it was not read from a text. Not part of equality.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // The scalars share their place, since a document holds many values: only the one that
  // `kind` names may be read.
  union {
    bool boolean;
    std::int64_t integer;                // a negative integer
    std::uint64_t unsigned_integer = 0;  // a non-negative integer
    double number;                       // a number with a fraction or an exponent
  };
  std::string string;
  std::vector<Value> array;
  std::vector<Member> object;

  Value();

  static Value null_value() { return {}; }
  static Value from_bool(bool b);
  static Value from_int(std::int64_t i);
  static Value from_uint(std::uint64_t u);
  static Value from_number(double d);
  static Value from_string(std::string s);
  static Value empty_array();
  static Value empty_object();

  bool is_null() const { return kind == Kind::null; }
  bool is_object() const { return kind == Kind::object; }
  bool is_array() const { return kind == Kind::array; }
  bool is_string() const { return kind == Kind::string; }
  bool is_integer() const { return kind == Kind::integer || kind == Kind::unsigned_integer; }
  bool is_numeric() const { return is_integer() || kind == Kind::number; }
  // The value of any number kind as a double.
  double as_double() const;
  // The first member with this key, or null.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;
};

// Defaulted only here, where Value is complete: declared so, it does not make clang look at the
// members (a vector of pairs holding Value) while Value itself is still incomplete.
inline Value::Value() = default;

// Serde-style name of a value's type for messages ("integer `3`", "map"); a text is named
// "string" alone, since it may be a secret in the wrong place.
std::string describe(const Value& v);

// The name of a value's type alone ("integer", "map"), for messages that must not show it.
std::string_view kind_name(const Value& v);

// The message, followed by " at line L column C" when the value was read from a text.
std::string at_position(const Value& v, std::string message);

}  // namespace korvale::json
