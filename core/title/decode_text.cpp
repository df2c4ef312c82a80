#include "core/title/decode_text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/util/text.hpp"

namespace korvale::title {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// windows-1252 0x80-0x9F; the five unassigned bytes map to the C1 control of the same value.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string from_cp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 && b < 0xA0) {
      util::append_utf8(out, kCp1252High[b - 0x80]);
    } else {
      util::append_utf8(out, b);
    }
  }
  return out;
}

std::string from_utf16(std::string_view bytes, bool big_endian) {
  const auto unit_at = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        util::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A lone surrogate comes out as U+FFFD (append_utf8 refuses surrogates).
    util::append_utf8(out, unit);
  }
  if (i < bytes.size()) util::append_utf8(out, kReplacement);
  return out;
}

// Length of an incomplete but so far well-formed UTF-8 sequence at the end, or 0.
std::size_t incomplete_tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

std::string decode_text(std::string_view bytes, bool cut) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return util::to_valid_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return from_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return from_utf16(bytes.substr(2), true);
  if (cut) bytes.remove_suffix(incomplete_tail(bytes));
  auto utf8 = util::to_valid_utf8(bytes);
  // Repair changes nothing exactly when the bytes were valid UTF-8 already.
  if (utf8 == bytes) return utf8;
  return from_cp1252(bytes);
}

}  // namespace korvale::title
