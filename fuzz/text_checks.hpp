// What the harnesses ask of every text the program logs, shows or sends that came from outside
// input: it names no planted secret and it is one clean line within its cap.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <source_location>
#include <string_view>

#include "core/util/text.hpp"

namespace korvale::fuzz {

// Names the check that failed in the fuzzer's log (the harnesses are built without a symbolizer
// at hand).
inline void require(bool holds, std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "check failed: %s:%u\n", where.file_name(), where.line());
  std::abort();
}

inline bool holds_any(std::string_view text, std::initializer_list<std::string_view> secrets) {
  for (const auto secret : secrets) {
    if (text.find(secret) != std::string_view::npos) return true;
  }
  return false;
}

inline void expect_none_of(std::string_view text, std::initializer_list<std::string_view> secrets,
                           std::source_location where = std::source_location::current()) {
  require(!holds_any(text, secrets), where);
}

// Valid UTF-8, no control character, at most max_chars scalar values.
inline void expect_line(std::string_view text, std::size_t max_chars,
                        std::source_location where = std::source_location::current()) {
  require(util::is_valid_utf8(text), where);
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const auto decoded = util::decode_utf8_at(text, pos);
    require(!util::is_control(decoded.code_point), where);
    pos += decoded.length;
  }
  require(count <= max_chars, where);
}

}  // namespace korvale::fuzz
