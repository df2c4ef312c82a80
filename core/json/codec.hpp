#pragma once
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

// The reading and writing rules shared by every record, implemented once:
//  - a record lists its fields once: static auto json_fields() { return std::tuple{field(...)}; }
//    and may name itself for messages: static constexpr std::string_view kJsonName = "Snapshot";
//  - an enum lists its strings by ADL: constexpr auto json_names(E) -> std::array<string_view, N>
//    (values 0..N-1); json_fallback(E) -> E turns an unknown string into a catch-all value;
//    json_enum_name(E) -> string_view names it in messages ("expected enum InputState");
//  - a record with a form of its own implements json_write(Writer&) const and/or
//    static Status json_read(const Value&, T&) (a record only ever written needs no reader).
namespace korvale::json {

// What a missing key means: by_type = null for an optional member and an error otherwise;
// required = always an error; keep_default = the member keeps its default-constructed value.
enum class Missing { by_type, required, keep_default };

template <class C, class M>
struct FieldDef {
  std::string_view key;
  M C::*member;
  Missing missing;
  bool secret = false;  // a text whose value must not show in a message
};

template <class C, class M>
constexpr FieldDef<C, M> field(std::string_view key, M C::*member,
                               Missing missing = Missing::by_type) {
  return {key, member, missing};
}

// A password or token: a value of the wrong type is named by its type alone in the error, so
// the secret cannot reach a log line or the screen through it.
template <class C, class M>
constexpr FieldDef<C, M> secret_field(std::string_view key, M C::*member,
                                      Missing missing = Missing::by_type) {
  return {key, member, missing, true};
}

template <class T>
concept FieldRecord = requires {
  T::json_fields();
};
template <class T>
concept CustomWritable = requires(const T& t, Writer& w) {
  t.json_write(w);
};
template <class T>
concept CustomReadable = requires(const Value& v, T& out) {
  { T::json_read(v, out) } -> std::same_as<Status>;
};
template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(T t) {
  json_names(t);
};
template <class T>
concept FallbackEnum = NamedEnum<T> && requires(T t) {
  { json_fallback(t) } -> std::same_as<T>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

template <class T>
constexpr std::string_view record_name() {
  if constexpr (requires { T::kJsonName; }) {
    return T::kJsonName;
  } else {
    return "record";
  }
}

template <class T>
std::string integer_name() {
  return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
}

inline std::unexpected<Error> invalid_type(const Value& v, std::string_view expected) {
  return fail(at_position(v, fmt::format("invalid type: {}, expected {}", describe(v), expected)));
}

// "unknown variant `x`, expected `a` or `b`" in the wording of the readers we have always used.
std::string unknown_variant(std::string_view got, const std::string_view* names, std::size_t n);

template <class T>
Status read_into(const Value& v, T& out);
template <class T>
void write_value(Writer& w, const T& v);

namespace detail {

template <class T>
Status read_integer(const Value& v, T& out) {
  auto out_of_range = [&](auto n) {
    return fail(at_position(
        v, fmt::format("invalid value: integer `{}`, expected {}", n, integer_name<T>())));
  };
  if (v.kind == Value::Kind::unsigned_integer) {
    if (v.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return out_of_range(v.unsigned_integer);
    }
    out = static_cast<T>(v.unsigned_integer);
    return {};
  }
  if (v.kind == Value::Kind::integer) {
    if constexpr (std::is_unsigned_v<T>) {
      return out_of_range(v.integer);
    } else {
      if (v.integer < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return out_of_range(v.integer);
      }
      out = static_cast<T>(v.integer);
      return {};
    }
  }
  return invalid_type(v, integer_name<T>());
}

template <class E>
Status read_enum(const Value& v, E& out) {
  const auto names = json_names(E{});
  std::string_view s;
  if (v.is_string()) {
    s = v.string;
  } else if (v.is_object() && v.object.size() == 1 && v.object[0].second.is_null()) {
    s = v.object[0].first;
  } else if constexpr (requires(E e) { json_enum_name(e); }) {
    return invalid_type(v, fmt::format("enum {}", json_enum_name(E{})));
  } else {
    return invalid_type(v, "a variant name");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) {
      out = static_cast<E>(i);
      return {};
    }
  }
  if constexpr (FallbackEnum<E>) {
    out = json_fallback(E{});
    return {};
  } else {
    return fail(at_position(v, unknown_variant(s, names.data(), names.size())));
  }
}

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(T::json_fields())>;
}

template <class T>
std::array<std::string_view, field_count<T>()> field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      T::json_fields());
}

template <class M>
Status read_missing(const Value& record, std::string_view key, Missing missing, M& member) {
  if (missing == Missing::keep_default) return {};
  if constexpr (IsOptional<M>::value) {
    if (missing == Missing::by_type) {
      member.reset();
      return {};
    }
  }
  return fail(at_position(record, fmt::format("missing field `{}`", key)));
}

template <class C, class M>
Status read_field(const Value& v, const FieldDef<C, M>& f, M& member) {
  Status status = read_into(v, member);
  if (!status && f.secret) {
    return fail(at_position(v, fmt::format("invalid type: {}, expected a string", kind_name(v))));
  }
  return status;
}

}  // namespace detail

// Reads a field-table record from its object form or its array form. Unknown keys of the
// object form are skipped, or handed to `rest` when given (for parts stored flat beside it).
template <FieldRecord T>
Status read_record(const Value& v, T& out, std::vector<const Value::Member*>* rest = nullptr) {
  constexpr std::size_t n = detail::field_count<T>();
  const auto keys = detail::field_keys<T>();
  std::array<const Value*, n> slots{};
  if (v.is_object()) {
    for (const auto& member : v.object) {
      std::size_t idx = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (keys[i] == member.first) {
          idx = i;
          break;
        }
      }
      if (idx == n) {
        if (rest) rest->push_back(&member);
        continue;
      }
      if (slots[idx]) {
        return fail(at_position(member.second, fmt::format("duplicate field `{}`", member.first)));
      }
      slots[idx] = &member.second;
    }
  } else if (v.is_array()) {
    if (v.array.size() > n) {
      return fail(
          at_position(v, fmt::format("invalid length {}, expected struct {} with {} element{}",
                                     v.array.size(), record_name<T>(), n, n == 1 ? "" : "s")));
    }
    for (std::size_t i = 0; i < v.array.size(); ++i) slots[i] = &v.array[i];
  } else {
    return invalid_type(v, fmt::format("struct {}", record_name<T>()));
  }
  Status status;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        ((status = status ? (slots[i] ? detail::read_field(*slots[i], f, out.*(f.member))
                                      : detail::read_missing(v, f.key, f.missing, out.*(f.member)))
                          : status,
          ++i),
         ...);
      },
      T::json_fields());
  return status;
}

// Writes the record's members, in declaration order, into an object that is already open.
template <FieldRecord T>
void write_record_fields(Writer& w, const T& v) {
  std::apply([&](const auto&... f) { ((w.key(f.key), write_value(w, v.*(f.member))), ...); },
             T::json_fields());
}

template <class T>
Status read_into(const Value& v, T& out) {
  if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind != Value::Kind::boolean) return invalid_type(v, "a boolean");
    out = v.boolean;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return detail::read_integer(v, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_numeric()) return invalid_type(v, sizeof(T) == 4 ? "f32" : "f64");
    double d = v.as_double();
    // Beyond the float's range the value becomes an infinity (a plain cast is undefined there);
    // records that keep the value clamp it to their own range.
    if constexpr (std::is_same_v<T, float>) {
      constexpr double kRoundsToInfinity = 0x1.ffffffp+127;  // halfway above the largest float
      if (d >= kRoundsToInfinity) {
        d = std::numeric_limits<double>::infinity();
      } else if (d <= -kRoundsToInfinity) {
        d = -std::numeric_limits<double>::infinity();
      }
    }
    out = static_cast<T>(d);
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.string;
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto s = read_into(v, inner); !s) return s;
    out = std::move(inner);
    return {};
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    T items;
    items.reserve(v.array.size());
    for (const auto& e : v.array) {
      typename T::value_type item{};
      if (auto s = read_into(e, item); !s) return s;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (IsStringMap<T>::value) {
    if (!v.is_object()) return invalid_type(v, "a map");
    T items;
    for (const auto& [k, e] : v.object) {
      typename T::mapped_type item{};
      if (auto s = read_into(e, item); !s) return s;
      items.insert_or_assign(k, std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (NamedEnum<T>) {
    return detail::read_enum(v, out);
  } else if constexpr (CustomReadable<T>) {
    return T::json_read(v, out);
  } else if constexpr (FieldRecord<T>) {
    return read_record(v, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, Value>) {
    write(w, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.unsigned_integer(v);
  } else if constexpr (std::is_same_v<T, float>) {
    // A required float is never written as null: that would make the text unreadable.
    w.f32(std::isnan(v) ? 0.0f
                        : std::clamp(v, std::numeric_limits<float>::lowest(),
                                     std::numeric_limits<float>::max()));
  } else if constexpr (std::is_same_v<T, double>) {
    w.f64(std::isnan(v) ? 0.0
                        : std::clamp(v, std::numeric_limits<double>::lowest(),
                                     std::numeric_limits<double>::max()));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string(std::string_view(v));
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      w.null();
    } else if constexpr (std::is_same_v<typename T::value_type, float>) {
      w.f32(*v);  // non-finite → null, allowed here
    } else if constexpr (std::is_same_v<typename T::value_type, double>) {
      w.f64(*v);
    } else {
      write_value(w, *v);
    }
  } else if constexpr (IsVector<T>::value) {
    w.begin_array();
    for (const auto& e : v) write_value(w, e);
    w.end_array();
  } else if constexpr (IsStringMap<T>::value) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      write_value(w, e);
    }
    w.end_object();
  } else if constexpr (NamedEnum<T>) {
    w.string(json_names(v)[static_cast<std::size_t>(v)]);
  } else if constexpr (CustomWritable<T>) {
    v.json_write(w);
  } else if constexpr (FieldRecord<T>) {
    w.begin_object();
    write_record_fields(w, v);
    w.end_object();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

}  // namespace korvale::json
