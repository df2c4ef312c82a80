#include "core/icecast/icecast_source.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/icecast/reply_text.hpp"
#include "core/util/text.hpp"

namespace korvale::icecast {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kReadChunk = 512;
constexpr std::size_t kMaxHead = 16384;
constexpr std::size_t kMaxRefusalBody = 4096;
constexpr milliseconds kLeastReadTimeout{10};

std::string host_for_header(const std::string& host) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]", host) : host;
}

// The time left to a deadline as a socket read time-out, never below 10 ms.
milliseconds read_timeout_until(Clock::time_point deadline) {
  return std::max(kLeastReadTimeout, std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}

// "+"-signed or plain decimal digits, as a status code or a length.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool starts_tls_record(const std::string& bytes) {
  return bytes.size() >= 2 && (bytes[0] == 0x15 || bytes[0] == 0x16) && bytes[1] == 0x03;
}

std::string status_line_of(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// Reads the body of a refusal: up to `limit` bytes (more may arrive in the last read), for at
// most the refusal window in total. Each read waits only for the time left in the window.
std::string read_refusal_body(SourceConn& conn, std::string body, std::size_t limit,
                              const Timings& timings) {
  const auto until = Clock::now() + timings.refusal_body;
  std::uint8_t chunk[kReadChunk];
  while (body.size() < limit && Clock::now() < until) {
    (void)conn.tcp().set_read_timeout(std::min(timings.read, read_timeout_until(until)));
    auto got = conn.read(chunk);
    if (!got || *got == 0) break;
    body.append(reinterpret_cast<const char*>(chunk), *got);
  }
  return body;
}

// A reply's bytes as text without our own credentials, before anything is cut from it.
std::string reply_text(std::string_view bytes, const OwnCredentials& credentials) {
  return credentials.remove_from(util::to_valid_utf8(bytes));
}

// The readable text of a refusal's body. The credentials go before the tags, since stripping
// joins white space and could part a password from its match, and again after them and after
// the control characters, either of which could join a split one; the marker has no angle
// brackets there, or it would be stripped as markup.
std::string refusal_text(std::string_view body, const OwnCredentials& credentials) {
  constexpr std::string_view kMarker = "[redacted]";
  const std::string plain = strip_tags(credentials.remove_from(util::to_valid_utf8(body), kMarker));
  return credentials.clean_line(plain, kNoLimit, kMarker);
}

std::expected<std::optional<std::string>, ConnectError> judge(SourceConn& conn,
                                                              std::string_view head_bytes,
                                                              std::string rest,
                                                              const OwnCredentials& credentials,
                                                              const Timings& timings) {
  (void)conn.tcp().set_read_timeout(timings.read);
  const std::string head = reply_text(head_bytes, credentials);
  const std::string status_line = status_line_of(head);
  const auto words = split_words(status_line);
  if (!words.empty() && words[0].starts_with("ICY")) {
    return std::unexpected(ConnectError::wrong_server_kind(
        "Shoutcast-style reply: " + credentials.clean_line(status_line, 80)));
  }
  if (words.empty() || !words[0].starts_with("HTTP/")) {
    return std::unexpected(
        ConnectError::protocol("unexpected reply: " + credentials.clean_line(status_line, 80)));
  }
  const auto status = words.size() < 2 ? std::nullopt : parse_decimal<std::uint16_t>(words[1]);
  if (!status) {
    // The line comes from the server: cleaned and cut like every other reply text.
    return std::unexpected(
        ConnectError::protocol("bad status line: " + credentials.clean_line(status_line, 80)));
  }
  std::string words_after;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (!words_after.empty()) words_after.push_back(' ');
    words_after.append(words[i]);
  }
  std::string reason = credentials.clean_line(words_after, kNoLimit);
  auto banner = server_banner(head, credentials);
  if (*status >= 200 && *status <= 299) return banner;

  std::size_t limit = kMaxRefusalBody;
  if (auto length = header_value(head, "content-length")) {
    limit = std::min(limit, parse_decimal<std::size_t>(*length).value_or(kMaxRefusalBody));
  }
  const std::string body = read_refusal_body(conn, std::move(rest), limit, timings);
  return std::unexpected(ConnectError::rejected(
      Rejection{*status, std::move(reason), refusal_text(body, credentials), std::move(banner)}));
}

bool is_interim(const std::string& bytes) {
  return bytes.starts_with("HTTP/") && bytes.size() >= 10 && bytes[9] == '1';
}

}  // namespace

std::string icecast_head(const SourceRequest& r, bool use_source) {
  const auto clean = [](const std::string& text) { return util::sanitize_line(text, kNoLimit); };
  std::string head = use_source ? fmt::format("SOURCE {} HTTP/1.0\r\n", r.mount)
                                : fmt::format("PUT {} HTTP/1.1\r\n", r.mount);
  head += fmt::format("Host: {}:{}\r\n", host_for_header(r.host), r.port);
  head += fmt::format("Authorization: Basic {}\r\n", basic_token(r));
  head += fmt::format("User-Agent: {}\r\n", clean(r.user_agent));
  head += "Content-Type: audio/mpeg\r\n";
  head += fmt::format("ice-name: {}\r\n", clean(r.name));
  head += fmt::format("ice-description: {}\r\n", clean(r.description));
  head += fmt::format("ice-bitrate: {}\r\n", r.bitrate);
  head += fmt::format("ice-public: {}\r\n", r.is_public ? 1 : 0);
  // Blank means none; a text of control characters is not blank, it only cleans to nothing.
  if (!util::trim(r.genre).empty()) head += fmt::format("ice-genre: {}\r\n", clean(r.genre));
  if (!util::trim(r.url).empty()) head += fmt::format("ice-url: {}\r\n", clean(r.url));
  if (!use_source && r.expect_continue) head += "Expect: 100-continue\r\n";
  head += fmt::format("ice-audio-info: ice-samplerate={};ice-bitrate={};ice-channels={}\r\n",
                      r.sample_rate, r.bitrate, r.channels);
  head += "\r\n";
  return head;
}

std::expected<std::optional<std::string>, ConnectError> read_reply(
    SourceConn& conn, bool continue_handling, const OwnCredentials& credentials,
    const Timings& timings) {
  auto deadline = Clock::now() + timings.reply_deadline;
  std::string bytes;
  // After an interim reply: whether one was seen, and the banner it carried.
  bool continue_seen = false;
  std::optional<std::string> continue_banner;
  std::uint8_t chunk[kReadChunk];
  for (;;) {
    if (starts_tls_record(bytes)) {
      return std::unexpected(ConnectError::tls_required("the server answered with TLS"));
    }
    if (bytes.size() >= 4) {
      if (const std::size_t end = bytes.find("\r\n\r\n"); end != std::string::npos) {
        const std::size_t head_size = end + 4;
        if (!is_interim(bytes)) {
          return judge(conn, std::string_view(bytes).substr(0, head_size), bytes.substr(head_size),
                       credentials, timings);
        }
        if (continue_handling && !continue_seen) {
          auto banner =
              server_banner(reply_text(bytes.substr(0, head_size), credentials), credentials);
          if (banner && banner_is_icecast_2_5_or_newer(*banner) && bytes.size() == head_size) {
            (void)conn.tcp().set_read_timeout(timings.read);
            return banner;
          }
          continue_seen = true;
          continue_banner = std::move(banner);
          deadline = std::min(deadline, Clock::now() + timings.continue_grace);
        }
        bytes.erase(0, head_size);
        continue;
      }
      if (bytes.size() > kMaxHead) {
        return std::unexpected(ConnectError::protocol("reply head too large"));
      }
    }
    if (Clock::now() > deadline) break;
    (void)conn.tcp().set_read_timeout(read_timeout_until(deadline));
    auto got = conn.read(chunk);
    if (!got) {
      if (got.error().interrupted() || got.error().timed_out()) continue;
      return std::unexpected(io_to_connect_error(got.error(), "reading reply"));
    }
    if (*got == 0) {
      if (bytes.empty()) {
        return std::unexpected(
            ConnectError::protocol("connection closed by the server before any reply"));
      }
      return judge(conn, bytes, {}, credentials, timings);
    }
    bytes.append(reinterpret_cast<const char*>(chunk), *got);
  }
  if (bytes.empty() && continue_seen) {
    (void)conn.tcp().set_read_timeout(timings.read);
    return continue_banner;
  }
  return std::unexpected(ConnectError::timeout("timed out waiting for the server reply"));
}

}  // namespace korvale::icecast
