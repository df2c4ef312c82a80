#include "app/telemetry/scrub.hpp"

#include <algorithm>
#include <cctype>

#include "core/util/text.hpp"

namespace korvale::app::telemetry {
namespace {

// Schemes of an Authorization value: everything after one is a credential.
constexpr std::string_view kAuthSchemes[] = {"bearer ", "basic "};
// Endings of a parameter key whose value is a secret ("mypassword", "api_token"), and the word
// that counts only as the key's whole last word ("db_pass", "dbPass"; not "compass", "bypass").
constexpr std::string_view kSecretEndings[] = {"password", "passwd", "secret", "token"};
constexpr std::string_view kSecretWord = "pass";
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

bool ends_parameter(char c) { return c == '&' || c == '#' || ends_url(c); }

std::string cut_credentials(std::string text) {
  const std::string lower = util::ascii_lower(text);
  std::size_t cut = std::string::npos;
  for (const auto scheme : kAuthSchemes) {
    if (const auto at = lower.find(scheme); at != std::string::npos) {
      cut = std::min(cut, at + scheme.size());
    }
  }
  if (cut == std::string::npos) return text;
  text.resize(cut);
  text += kRedacted;
  return text;
}

bool is_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "pass" as the key's last word: after its last "_", "-" or "." in any letter case, or "Pass"
// after a small letter or digit ("dbPass").
bool ends_in_pass_word(std::string_view key) {
  const auto sep = key.find_last_of("_-.");
  const std::string_view word = sep == std::string_view::npos ? key : key.substr(sep + 1);
  if (util::ascii_lower(word) == kSecretWord) return true;
  return word.size() > 4 && word.ends_with("Pass") && is_lower_or_digit(word[word.size() - 5]);
}

bool is_secret_key(std::string_view key) {
  const std::string lower = util::ascii_lower(key);
  for (const auto ending : kSecretEndings) {
    if (lower.ends_with(ending)) return true;
  }
  return ends_in_pass_word(key);
}

// The value of every parameter "key=value" whose key names a secret; the key is the run of key
// characters right before the "=".
std::string redact_passwords(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t eq = text.find('='); eq != std::string_view::npos; eq = text.find('=', eq + 1)) {
    std::size_t key = eq;
    while (key > copied && is_key_char(text[key - 1])) --key;
    if (key == eq || !is_secret_key(text.substr(key, eq - key))) continue;
    std::size_t end = eq + 1;
    while (end < text.size() && !ends_parameter(text[end])) ++end;
    out += text.substr(copied, eq + 1 - copied);
    out += kRedacted;
    copied = end;
    eq = end - 1;
  }
  out += text.substr(copied);
  return out;
}

bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A host with an optional port of one to five digits, an IPv6 address in brackets included.
bool is_host_and_port(std::string_view authority) {
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const auto after = authority.substr(close + 1);
    if (after.empty()) return true;
    if (!after.starts_with(':')) return false;
    port = after.substr(1);
  } else {
    const auto colon = authority.find(':');
    if (colon == std::string_view::npos) return true;
    port = authority.substr(colon + 1);
  }
  return !port.empty() && port.size() <= 5 && all_digits(port);
}

// Where the user info of an address (after its "://") ends, or 0 when it has none. Only an "@" of
// the authority counts, so that one in a path stays. An authority that is no host and port is
// taken for user info holding a "/", "?" or "#" (a password typed as it is): it runs to the last
// "@" of the address.
std::size_t user_info_end(std::string_view rest) {
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) return at + 1;
  if (is_host_and_port(authority)) return 0;
  const auto at = rest.rfind('@');
  return at == std::string_view::npos ? 0 : at + 1;
}

// How deep addresses inside an address's path ("…/fetch/http://u:pw@host/") are cleaned; a path
// that nests deeper is left out whole.
constexpr int kMaxNestedUrls = 4;

std::string clean_urls(std::string_view text, int depth);

// One URL without its user info, query and fragment. What is left after the user info is
// looked at again, and so is an address inside the path, so that scrubbing the result changes
// nothing.
std::string clean_url(std::string_view url, int depth) {
  const auto scheme_end = url.find("://");
  std::string out(url.substr(0, scheme_end + 3));
  std::string_view rest = url.substr(scheme_end + 3);
  while (const std::size_t end = user_info_end(rest)) rest.remove_prefix(end);
  const auto authority_end = rest.find_first_of("/?#");
  out += rest.substr(0, authority_end);
  if (authority_end == std::string_view::npos) return out;
  rest.remove_prefix(authority_end);
  const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  if (path.find("://") == std::string_view::npos) {
    out += path;
  } else if (depth < kMaxNestedUrls) {
    out += clean_urls(path, depth + 1);
  }
  return out;
}

std::string clean_urls(std::string_view text, int depth) {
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
    out += clean_url(text.substr(begin, end - begin), depth);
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
  out = cut_credentials(std::move(out));
  // Before the addresses: a value redacted inside an address could change where its authority
  // ends, and with it what a second scrubbing takes for user info.
  out = redact_passwords(out);
  out = clean_urls(out, 0);
  // A query taken out may leave a scheme word right before a blank ("…/bearer?x y").
  out = cut_credentials(std::move(out));
  out = shorten_home(out, home);
  if (out.size() > kMaxMessageBytes) {
    std::size_t cut = kMaxMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

}  // namespace korvale::app::telemetry
