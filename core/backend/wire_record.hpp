#pragma once
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <tuple>

#include "core/json/json.hpp"

// The service's records follow the shared record rules with one difference in the array
// form: an array that ends before a member without a default is refused with the position of
// that member ("invalid length 2, expected struct StreamWire with 6 elements"), the message
// the service's reader has always given. Records opt in by routing their reader here. A record
// whose optional members only read as absent when their key is missing, without a default of
// their own, says so with `static constexpr bool kOptionalsHaveNoDefault = true;`: in its
// array form those members must be there too.
namespace korvale::backend {

// Replies of the service nested deeper than this are refused.
inline constexpr int kReplyMaxDepth = 127;

namespace detail {

template <class T>
constexpr bool optionals_have_no_default() {
  if constexpr (requires { T::kOptionalsHaveNoDefault; }) {
    return T::kOptionalsHaveNoDefault;
  } else {
    return false;
  }
}

template <class T, class M>
constexpr bool fails_when_missing(json::Missing missing) {
  return missing == json::Missing::required ||
         (missing == json::Missing::by_type &&
          (!json::IsOptional<M>::value || optionals_have_no_default<T>()));
}

template <json::FieldRecord T>
auto missing_fails() {
  return std::apply(
      [](const auto&... f) {
        return std::array<bool, sizeof...(f)>{
            fails_when_missing<T, std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>>(
                f.missing)...};
      },
      T::json_fields());
}

}  // namespace detail

template <json::FieldRecord T>
json::Status read_wire_record(const json::Value& v, T& out) {
  if (v.is_array()) {
    const auto fails = detail::missing_fails<T>();
    for (std::size_t i = v.array.size(); i < fails.size(); ++i) {
      if (fails[i]) {
        return json::fail(json::at_position(
            v, fmt::format("invalid length {}, expected struct {} with {} elements", i,
                           json::record_name<T>(), fails.size())));
      }
    }
  }
  return json::read_record(v, out);
}

}  // namespace korvale::backend
