#include "app/telemetry/scrub.hpp"

#include <cctype>

#include "core/util/text.hpp"

namespace korvale::app::telemetry {
namespace {

constexpr std::string_view kBearer = "bearer ";
constexpr std::string_view kRedacted = "[redacted]";

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where a URL written in running text ends.
bool ends_url(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

bool continues_path(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
}

std::string cut_bearer(std::string text) {
  const std::string lower = util::ascii_lower(text);
  const auto at = lower.find(kBearer);
  if (at == std::string::npos) return text;
  text.resize(at + kBearer.size());
  text += kRedacted;
  return text;
}

// One URL without its user info, query and fragment.
std::string clean_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  std::string out(url.substr(0, scheme_end + 3));
  std::string_view rest = url.substr(scheme_end + 3);
  // The user info runs to the address's last "@": a password may hold "/", "?" or "#".
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  const auto authority_end = rest.find_first_of("/?#");
  out += rest.substr(0, authority_end);
  if (authority_end == std::string_view::npos) return out;
  rest.remove_prefix(authority_end);
  out += rest.substr(0, rest.find_first_of("?#"));
  return out;
}

std::string clean_urls(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t sep = text.find("://"); sep != std::string_view::npos;
       sep = text.find("://", sep + 3)) {
    if (sep < copied) continue;
    std::size_t begin = sep;
    while (begin > copied && is_scheme_char(text[begin - 1])) --begin;
    std::size_t end = sep + 3;
    while (end < text.size() && !ends_url(text[end])) ++end;
    out += text.substr(copied, begin - copied);
    out += clean_url(text.substr(begin, end - begin));
    copied = end;
  }
  out += text.substr(copied);
  return out;
}

std::string shorten_home(std::string_view text, std::string_view home) {
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
  if (home.size() <= 1) return std::string(text);
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(home); at != std::string_view::npos; at = text.find(home, from)) {
    const std::size_t after = at + home.size();
    if (after < text.size() && continues_path(text[after])) {
      out += text.substr(from, after - from);
    } else {
      out += text.substr(from, at - from);
      out += '~';
    }
    from = after;
  }
  out += text.substr(from);
  return out;
}

}  // namespace

std::string scrub_message(std::string_view text, std::string_view home) {
  std::string out = util::to_valid_utf8(text);
  out = cut_bearer(std::move(out));
  out = clean_urls(out);
  out = shorten_home(out, home);
  if (out.size() > kMaxMessageBytes) {
    std::size_t cut = kMaxMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

}  // namespace korvale::app::telemetry
