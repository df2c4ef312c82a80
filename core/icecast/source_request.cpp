#include "core/icecast/source_request.hpp"

#include <fmt/format.h>

#include <string_view>

namespace korvale::icecast {

namespace {

// C0 controls, DEL, and the C1 controls U+0080-U+009F in their UTF-8 form (0xC2 0x80-0x9F).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::string describe(const Dialect& dialect) {
  if (std::holds_alternative<Icecast>(dialect)) return "Icecast";
  if (std::holds_alternative<Shoutcast1>(dialect)) return "Shoutcast1";
  return fmt::format("Shoutcast2 {{ sid: {} }}", std::get<Shoutcast2>(dialect).sid);
}

std::string describe(const SourceRequest& r) {
  return fmt::format(
      "SourceRequest {{ host: {:?}, port: {}, tls: {}, dialect: {}, mount: {:?}, username: {:?}, "
      "password: \"<redacted>\" }}",
      r.host, r.port, r.tls, describe(r.dialect), r.mount, r.username);
}

bool is_shoutcast(const Dialect& dialect) { return !std::holds_alternative<Icecast>(dialect); }

std::uint16_t source_port(const SourceRequest& request) {
  if (!is_shoutcast(request.dialect) || request.port == 65535) return request.port;
  return static_cast<std::uint16_t>(request.port + 1);
}

std::optional<ConnectError> check_request(const SourceRequest& r) {
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"host", r.host}, {"mount", r.mount}, {"user name", r.username}, {"password", r.password}};
  for (const auto& [field, value] : fields) {
    if (has_control(value)) {
      return ConnectError::protocol(
          fmt::format("invalid request: the {} contains a control character", field));
    }
  }
  return std::nullopt;
}

}  // namespace korvale::icecast
