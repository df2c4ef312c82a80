#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korvale::util {

// Unicode-aware helpers for one line of outside text. Pure functions, any thread. Nothing here
// depends on the locale: white space and control characters follow the Unicode tables.

// One scalar value decoded from UTF-8 and the number of bytes it took. A malformed sequence
// decodes as U+FFFD and consumes its maximal invalid prefix (at least one byte).
struct Decoded {
  char32_t code_point;
  std::size_t length;
};
Decoded decode_utf8_at(std::string_view text, std::size_t pos);
void append_utf8(std::string& out, char32_t code_point);

// The bytes as valid UTF-8, every malformed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// U+0000-U+001F and U+007F-U+009F.
bool is_control(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

// Lower-cases A-Z only; other bytes are kept as they are.
std::string ascii_lower(std::string_view text);

// No byte below 0x20 and no DEL: safe as one header value or one line.
bool fits_header(std::string_view value);
// The text with every occurrence of `needle` taken out (an empty needle takes nothing), so that
// an error text never repeats a secret it may quote.
std::string without(std::string text, std::string_view needle);

// Removes control characters, trims white space, keeps at most max_chars scalar values and trims
// the end again. Malformed UTF-8 comes out as U+FFFD.
std::string sanitize_line(std::string_view text, std::size_t max_chars);

}  // namespace korvale::util
