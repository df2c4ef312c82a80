/*
 * Takes apart the text of a server's reply: header lookup, the server's own name, the words of a
 * markup body, and a version check on that name. Header names and the version check ignore ASCII
 * case. The name lookup builds on the header lookup, and tag removal builds on the word splitter,
 * which returns views into its input; the other text results are copies.
 */
#include "core/icecast/reply_text.hpp"

#include <charconv>
#include <cstdint>

#include "core/util/text.hpp"

namespace korvale::icecast {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && util::ascii_lower(a) == util::ascii_lower(b);
}

// The whole piece must be digits that fit 32 bits: an empty piece, a trailing character or an
// overflow gives none.
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// The words are views into `text`, which has to outlive them. `start` is npos between words. Whole
// code points are decoded, so a white space character of several bytes also ends a word.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = util::decode_utf8_at(text, pos);
    if (util::is_white_space(d.code_point)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += d.length;
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::optional<std::string> header_value(std::string_view head, std::string_view name) {
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    // `head` moves past the line before any check, so that the `continue` below cannot loop on the
    // same line. A last line without a line feed is still read.
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (equals_ignoring_case(util::trim(line.substr(0, colon)), name)) {
      return std::string(util::trim(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

std::optional<std::string> server_banner(std::string_view head, const OwnCredentials& credentials) {
  // A Server header that is empty, or empty once cleaned, falls through to the realm.
  if (auto server = header_value(head, "server"); server && !server->empty()) {
    if (auto banner = credentials.clean_line(*server, 80); !banner.empty()) return banner;
  }
  auto authenticate = header_value(head, "www-authenticate");
  if (!authenticate) return std::nullopt;
  const std::size_t at = authenticate->find("realm=");
  if (at == std::string::npos) return std::nullopt;
  // 6 is the length of "realm=". The quotes go next: "Icecast2 Server" in quotes gives Icecast2
  // Server.
  std::string_view realm = util::trim(std::string_view(*authenticate).substr(at + 6));
  while (!realm.empty() && realm.front() == '"') realm.remove_prefix(1);
  while (!realm.empty() && realm.back() == '"') realm.remove_suffix(1);
  if (realm.empty()) return std::nullopt;
  auto banner = credentials.clean_line(realm, 80);
  if (banner.empty()) return std::nullopt;
  return banner;
}

std::string strip_tags(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  bool in_markup = false;
  for (char c : text) {
    if (c == '<') {
      in_markup = true;
    } else if (c == '>') {
      in_markup = false;
      // The space keeps words apart that only a tag separated: "a<br>b" gives "a b", not "ab".
      // Surplus spaces vanish when the words are joined below.
      plain.push_back(' ');
    } else if (!in_markup) {
      plain.push_back(c);
    }
  }
  std::string joined;
  for (const auto word : split_words(plain)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return joined;
}

bool banner_is_icecast_2_5_or_newer(std::string_view banner) {
  const std::string lower = util::ascii_lower(banner);
  if (lower.find("-kh") != std::string::npos || !lower.starts_with("icecast")) return false;
  const std::string_view rest = util::trim(std::string_view(lower).substr(7));
  std::vector<std::string_view> numbers;
  std::size_t start = 0;
  // Runs one step past the end so that a number at the very end is stored too. "2.4.4" gives 2, 4
  // and 4.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] < '0' || rest[i] > '9') {
      if (i > start) numbers.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  // A missing or overflowing major counts as 0 and a missing minor fails the test for 2.x:
  // "Icecast 2.5.0" passes, "Icecast 2.4.4" and "Icecast2 Server" do not.
  const std::uint32_t major = numbers.empty() ? 0 : parse_u32(numbers[0]).value_or(0);
  const std::optional<std::uint32_t> minor =
      numbers.size() < 2 ? std::nullopt : parse_u32(numbers[1]);
  return major >= 3 || (major == 2 && minor && *minor >= 5);
}

}  // namespace korvale::icecast
