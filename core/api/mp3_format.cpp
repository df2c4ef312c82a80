/*
 * Compares a format text with "mp3" character by character, folding only A to Z, so the locale has
 * no influence.
 */
#include "core/api/mp3_format.hpp"

namespace korvale::api {

namespace {
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool is_mp3_format(std::string_view format) {
  constexpr std::string_view kMp3 = "mp3";
  // Equal lengths keep format[i] in range below.
  if (format.size() != kMp3.size()) return false;
  for (std::size_t i = 0; i < kMp3.size(); ++i) {
    if (ascii_lower(format[i]) != kMp3[i]) return false;
  }
  return true;
}

}  // namespace korvale::api
