#pragma once
#include <cstddef>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace korvale::json {

inline constexpr int kMaxDepth = 128;
// Values (scalars and containers) in one document. Each value is a node of about 100 bytes while
// a text such as "0," takes two, so a 4 MiB reply of tiny values would cost hundreds of
// megabytes; at the cap a document costs a few ten megabytes at most. The largest documents we
// read, state files, hold about 20 values per server profile: thousands of profiles still pass.
inline constexpr std::size_t kMaxValues = 100'000;

// Exactly one JSON value with only space, tab, line feed or carriage return around it; a
// byte-order mark in front fails, and so does nesting deeper than max_depth or more than
// kMaxValues values. The error names the fault and its line and column, never the text there.
Result<Value> parse(std::string_view text, int max_depth = kMaxDepth);

}  // namespace korvale::json
