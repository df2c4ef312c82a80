/*
 * Prepares a source request for the wire and keeps its credentials out of texts. check_request()
 * vets the fields that go into request lines, source_port() picks the port and basic_token()
 * builds the login token. OwnCredentials takes the password, the pair and that token and cuts them
 * out of reply texts; clean_line() runs remove_from() twice, around the clean-up of the line.
 */
#include "core/icecast/source_request.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "core/util/text.hpp"

namespace korvale::icecast {

namespace {

// C0 controls, DEL, and the C1 controls U+0080-U+009F in their UTF-8 form (0xC2 0x80-0x9F).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0085 comes as 0xC2 0x85 and is caught here, while U+00A0 (0xC2 0xA0) passes. The size test
    // keeps the look-ahead inside the text.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string base64(std::string_view bytes) {
  // Four characters for each group of up to three bytes, plus one for the NUL that
  // EVP_EncodeBlock() appends: 16 bytes need 4 * 6 + 1 = 25.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this cuts it off.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string describe(const Dialect& dialect) {
  if (std::holds_alternative<Icecast>(dialect)) return "Icecast";
  if (std::holds_alternative<Shoutcast1>(dialect)) return "Shoutcast1";
  return fmt::format("Shoutcast2 {{ sid: {} }}", std::get<Shoutcast2>(dialect).sid);
}

// The fields come from profiles and the service: repaired first, since the escaping formatter
// needs valid UTF-8.
std::string describe(const SourceRequest& r) {
  return fmt::format(
      "SourceRequest {{ host: {:?}, port: {}, tls: {}, dialect: {}, mount: {:?}, username: {:?}, "
      "password: \"<redacted>\" }}",
      util::to_valid_utf8(r.host), r.port, r.tls, describe(r.dialect), util::to_valid_utf8(r.mount),
      util::to_valid_utf8(r.username));
}

bool is_shoutcast(const Dialect& dialect) { return !std::holds_alternative<Icecast>(dialect); }

std::uint16_t source_port(const SourceRequest& request) {
  // In 16 bits 65535 + 1 would wrap to 0, so that port is kept.
  if (!is_shoutcast(request.dialect) || request.port == 65535) return request.port;
  return static_cast<std::uint16_t>(request.port + 1);
}

std::optional<ConnectError> check_request(const SourceRequest& r) {
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"host", r.host}, {"mount", r.mount}, {"user name", r.username}, {"password", r.password}};
  for (const auto& [field, value] : fields) {
    if (has_control(value)) {
      // Names the field but never quotes its value, which may be the password.
      return ConnectError::protocol(
          fmt::format("invalid request: the {} contains a control character", field));
    }
  }
  return std::nullopt;
}

std::string basic_token(const SourceRequest& request) {
  return base64(request.username + ":" + request.password);
}

OwnCredentials::OwnCredentials(const SourceRequest& request) {
  // Without a password nothing is secret (and a lone ":" must stay in the texts).
  if (request.password.empty()) return;
  secrets_ = {util::to_valid_utf8(request.username + ":" + request.password), basic_token(request),
              util::to_valid_utf8(request.password)};
  // find_if() in remove_from() takes the first hit, so longer secrets must come first. With user
  // name and password both "source", the text "source:source" then becomes one marker instead of
  // two with a ":" between them.
  std::ranges::sort(secrets_, std::ranges::greater{}, &std::string::size);
}

std::string OwnCredentials::remove_from(std::string_view text, std::string_view marker) const {
  if (secrets_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // The marker goes straight to `out` and is not searched again, so a password "red" cannot match
  // inside "<redacted>".
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    const auto hit =
        std::ranges::find_if(secrets_, [&](const std::string& s) { return rest.starts_with(s); });
    if (hit == secrets_.end()) {
      out.push_back(text[i++]);
      continue;
    }
    out += marker;
    i += hit->size();
  }
  return out;
}

std::string OwnCredentials::clean_line(std::string_view text, std::size_t max_chars,
                                       std::string_view marker) const {
  constexpr auto kWhole = std::numeric_limits<std::size_t>::max();
  // The first removal has to see the text untrimmed: a password ending in a blank could lose it in
  // sanitize_line() and no longer match. Nothing is cut yet, since half a password would escape
  // the second search.
  const std::string cleaned =
      util::sanitize_line(remove_from(util::to_valid_utf8(text), marker), kWhole);
  // Without control characters left, this only trims and cuts.
  return util::sanitize_line(remove_from(cleaned, marker), max_chars);
}

}  // namespace korvale::icecast
