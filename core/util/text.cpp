/*
 * Decodes, checks and cleans UTF-8 text. Most functions here walk the input with decode_utf8_at,
 * advancing by the length it returns; since that is at least 1, the loops end on malformed input
 * too. sanitize_line joins the pieces: it drops controls and re-encodes, trims, cuts by characters
 * and trims once more. The trimming functions return views into their argument, so the argument's
 * storage must outlive the result.
 */
#include "core/util/text.hpp"

#include <algorithm>

namespace korvale::util {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The caller must pass pos < text.size(), because the lead byte is read without a check.
Decoded decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  // Bounds of the second byte exclude overlong forms, surrogates and values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 are left out, as they could only start overlong forms of ASCII; they fall to the
  // last branch with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  std::size_t len = 1;
  for (std::size_t i = 0; i < need; ++i, ++len) {
    if (pos + len >= text.size()) return {kReplacement, len};
    const auto b = static_cast<unsigned char>(text[pos + len]);
    const bool ok = i == 0 ? (b >= low && b <= high) : is_continuation(b);
    // The offending byte is not counted in len, so the next call starts on it and a valid
    // character after a broken sequence survives.
    if (!ok) return {kReplacement, len};
    // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values beyond the Unicode range have no valid encoding, so they are swapped
  // before the length is chosen.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto d = decode_utf8_at(bytes, pos);
    // A well-formed U+FFFD also lands here, and comes out as the same three bytes.
    if (d.code_point == kReplacement) {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto d = decode_utf8_at(bytes, pos);
    // The decoder returns U+FFFD both for an error and for a genuine U+FFFD in the text, so the
    // source bytes decide which it was.
    if (d.code_point == kReplacement && bytes.substr(pos, d.length) != "\xEF\xBF\xBD") return false;
    pos += d.length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Scans forwards, remembering the end of the last character that is not white space; with none,
// end stays 0 and the result is empty.
std::string_view trim_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_utf8_at(text, pos);
    pos += d.length;
    if (!is_white_space(d.code_point)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto d = decode_utf8_at(text, start);
    if (!is_white_space(d.code_point)) break;
    start += d.length;
  }
  return trim_end(text.substr(start));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool fits_header(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::string without(std::string text, std::string_view needle) {
  if (needle.empty()) return text;
  // Each search restarts at the beginning, because an erasure can join its neighbours into a new
  // match: "aabb" without "ab" becomes "ab", then "".
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle)) {
    text.erase(pos, needle.size());
  }
  return text;
}

std::string sanitize_line(std::string_view text, std::size_t max_chars) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_utf8_at(text, pos);
    if (!is_control(d.code_point)) append_utf8(cleaned, d.code_point);
    pos += d.length;
  }
  const std::string_view trimmed = trim(cleaned);
  std::size_t cut = 0;
  // Counts characters while cut advances in bytes, so a multi-byte character is never split. A
  // max_chars of 0 leaves cut at 0.
  for (std::size_t chars = 0; cut < trimmed.size() && chars < max_chars; ++chars) {
    cut += decode_utf8_at(trimmed, cut).length;
  }
  return std::string(trim_end(trimmed.substr(0, cut)));
}

}  // namespace korvale::util
