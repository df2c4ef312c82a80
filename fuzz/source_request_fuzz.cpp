// Any fields as a source request built from a profile or the service: a request with a control
// character in its host, mount, user name or password is refused; every other one gives
// request heads and lines of exactly their own structure (no field forges a header or a second
// line), and its log form never shows the password.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/icecast/icecast_source.hpp"
#include "core/icecast/shoutcast_source.hpp"
#include "core/icecast/source_request.hpp"
#include "core/util/text.hpp"

using namespace korvale;

namespace {

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The next field of the input: the bytes up to the next 0xFF, which no UTF-8 text holds.
std::string next_field(std::string_view& input) {
  const auto end = input.find('\xff');
  std::string field(input.substr(0, end));
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto flags = static_cast<std::uint8_t>(input[0]);
  const auto sid = static_cast<std::uint8_t>(input[1]);
  input.remove_prefix(2);
  icecast::SourceRequest r;
  r.tls = flags & 1;
  r.is_public = flags & 2;
  r.expect_continue = flags & 4;
  r.dialect = (flags & 8)    ? icecast::Dialect{icecast::Shoutcast2{sid}}
              : (flags & 16) ? icecast::Dialect{icecast::Shoutcast1{}}
                             : icecast::Dialect{icecast::Icecast{}};
  r.port = static_cast<std::uint16_t>(flags << 8 | sid);
  r.bitrate = sid;
  r.host = next_field(input);
  r.mount = next_field(input);
  r.username = next_field(input);
  r.password = next_field(input);
  r.user_agent = next_field(input);
  r.name = next_field(input);
  r.description = next_field(input);
  r.genre = next_field(input);
  r.url = next_field(input);

  const std::string log_form = icecast::describe(r);
  if (!util::is_valid_utf8(log_form) || !log_form.ends_with("password: \"<redacted>\" }")) {
    std::abort();
  }
  (void)icecast::source_port(r);
  if (icecast::check_request(r)) return 0;

  // Each line ends in CR LF and nowhere else holds CR or LF: the fields cannot add lines.
  const auto expect_lines = [](std::string_view text, std::size_t lines) {
    if (count(text, "\r\n") != lines || std::ranges::count(text, '\r') != std::ptrdiff_t(lines) ||
        std::ranges::count(text, '\n') != std::ptrdiff_t(lines) || !text.ends_with("\r\n")) {
      std::abort();
    }
  };
  for (const bool use_source : {false, true}) {
    const std::string head = icecast::icecast_head(r, use_source);
    const std::size_t optional = (util::trim(r.genre).empty() ? 0 : 1) +
                                 (util::trim(r.url).empty() ? 0 : 1) +
                                 (!use_source && r.expect_continue ? 1 : 0);
    expect_lines(head, 11 + optional);
    if (!head.ends_with("\r\n\r\n")) std::abort();
  }
  expect_lines(icecast::shoutcast_password_line(r), 1);
  expect_lines(icecast::shoutcast_headers(r), 7);
  return 0;
}
