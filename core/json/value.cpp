/*
 * Builds, compares, searches and names the nodes of a JSON tree. The factories set the kind
 * together with the field that belongs to it, and the other functions look at the kind before they
 * read a scalar. Messages about a value are put together from describe or kind_name for its type
 * and at_position for its place.
 */
#include "core/json/value.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"

namespace korvale::json {

bool Value::operator==(const Value& o) const {
  // Kinds must match first, so integer 1 and number 1.0 differ. Arrays and objects compare element
  // by element through this same operator, which makes the order of members count.
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return boolean == o.boolean;
    case Kind::integer:
      return integer == o.integer;
    case Kind::unsigned_integer:
      return unsigned_integer == o.unsigned_integer;
    case Kind::number:
      return number == o.number;
    case Kind::string:
      return string == o.string;
    case Kind::array:
      return array == o.array;
    case Kind::object:
      return object == o.object;
  }
  return false;
}

std::string at_position(const Value& v, std::string message) {
  if (v.line == 0) return message;
  return fmt::format("{} at line {} column {}", message, v.line, v.column);
}

Value Value::from_bool(bool b) {
  Value v;
  v.kind = Kind::boolean;
  v.boolean = b;
  return v;
}

Value Value::from_int(std::int64_t i) {
  // Keeps one form for each integer: from_int(5) and from_uint(5) both give the unsigned kind and
  // compare equal, while from_int(-5) stays signed.
  if (i >= 0) return from_uint(static_cast<std::uint64_t>(i));
  Value v;
  v.kind = Kind::integer;
  v.integer = i;
  return v;
}

Value Value::from_uint(std::uint64_t u) {
  Value v;
  v.kind = Kind::unsigned_integer;
  v.unsigned_integer = u;
  return v;
}

Value Value::from_number(double d) {
  Value v;
  v.kind = Kind::number;
  v.number = d;
  return v;
}

Value Value::from_string(std::string s) {
  Value v;
  v.kind = Kind::string;
  v.string = std::move(s);
  return v;
}

Value Value::empty_array() {
  Value v;
  v.kind = Kind::array;
  return v;
}

Value Value::empty_object() {
  Value v;
  v.kind = Kind::object;
  return v;
}

// Integers beyond 2^53 may be rounded. A value that is no number gives 0.0, so a caller that must
// tell the two apart checks is_numeric first.
double Value::as_double() const {
  switch (kind) {
    case Kind::integer:
      return static_cast<double>(integer);
    case Kind::unsigned_integer:
      return static_cast<double>(unsigned_integer);
    case Kind::number:
      return number;
    default:
      return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  // A linear scan, so for {"b":1,"b":-2} it finds the 1. Other kinds built here have no members
  // and give null. The pointer leads into this value and lasts only until its members change.
  for (const auto& [k, v] : object) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string_view kind_name(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return "boolean";
    // The split into signed and unsigned is internal; messages show one integer type.
    case Value::Kind::integer:
    case Value::Kind::unsigned_integer:
      return "integer";
    case Value::Kind::number:
      return "floating point";
    case Value::Kind::string:
      return "string";
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "value";
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::boolean:
      return fmt::format("boolean `{}`", v.boolean);
    case Value::Kind::integer:
      return fmt::format("integer `{}`", v.integer);
    case Value::Kind::unsigned_integer:
      return fmt::format("integer `{}`", v.unsigned_integer);
    case Value::Kind::number:
      return fmt::format("floating point `{}`", format_f64(v.number));
    case Value::Kind::string:
      // A text may be a password or token where a record was expected: never quoted.
      return "string";
    default:
      return std::string(kind_name(v));
  }
}

}  // namespace korvale::json
