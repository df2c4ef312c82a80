#pragma once
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace korvale::json {

inline constexpr int kMaxDepth = 128;

// Exactly one JSON value with only space, tab, line feed or carriage return around it; a
// byte-order mark in front fails, and so does nesting deeper than max_depth.
Result<Value> parse(std::string_view text, int max_depth = kMaxDepth);

}  // namespace korvale::json
