/*
 * Speaks the source side of the Shoutcast login: it builds the password line, reads the server's
 * answer and builds the header block. The caller sends the texts; only the reply reader touches
 * the connection. That reader collects bytes until it has a line that is not empty and leaves the
 * verdict to shoutcast_line(). Text from the server is stripped of the credentials before it is
 * judged or quoted.
 */
#include "core/icecast/shoutcast_source.hpp"

#include <fmt/format.h>
#include <chrono>
#include <cstdint>
#include <limits>

#include "core/util/text.hpp"

namespace korvale::icecast {

namespace {

using Clock = std::chrono::steady_clock;

// Passed where a cleaned text is not to be shortened.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kReadChunk = 256;
constexpr std::size_t kMaxLine = 4096;

std::string trimmed_text(std::string_view bytes, const OwnCredentials& credentials) {
  // The bytes are made valid UTF-8 first, then the credentials are removed. Trimming comes last,
  // so that spaces left at the ends go too.
  const std::string text = credentials.remove_from(util::to_valid_utf8(bytes));
  return std::string(util::trim(text));
}

}  // namespace

std::string shoutcast_password_line(const SourceRequest& request) {
  if (const auto* v2 = std::get_if<Shoutcast2>(&request.dialect)) {
    return fmt::format("{}:#{}\r\n", request.password, v2->sid);
  }
  return request.password + "\r\n";
}

std::expected<void, ConnectError> read_shoutcast_reply(SourceConn& conn,
                                                       const OwnCredentials& credentials,
                                                       const Timings& timings) {
  // One deadline for the whole answer, so a server that trickles bytes cannot extend it with each
  // read.
  const auto deadline = Clock::now() + timings.reply_deadline;
  std::string bytes;
  std::uint8_t chunk[kReadChunk];
  for (;;) {
    // Checked before the search for a line feed, since binary TLS data may contain that byte by
    // chance. The first byte marks an alert (0x15) or a handshake record (0x16), the second is the
    // major version 3.
    if (bytes.size() >= 2 && (bytes[0] == 0x15 || bytes[0] == 0x16) && bytes[1] == 0x03) {
      return std::unexpected(ConnectError::tls_required("the server answered with TLS"));
    }
    if (const std::size_t end = bytes.find('\n'); end != std::string::npos) {
      const std::string line = trimmed_text(std::string_view(bytes).substr(0, end), credentials);
      if (!line.empty()) return shoutcast_line(line, credentials);
      // Only the empty line is dropped; what arrived with it may already hold the answer, so the
      // loop looks again before reading.
      bytes.erase(0, end + 1);
      continue;
    }
    // Reached only without a line feed in `bytes`, so the limit applies to a single unfinished
    // line. With chunks of 256 the buffer stays within 4352 bytes.
    if (bytes.size() > kMaxLine) {
      return std::unexpected(ConnectError::protocol("reply line too long"));
    }
    if (Clock::now() > deadline) {
      return std::unexpected(ConnectError::timeout("timed out waiting for the server reply"));
    }
    auto got = conn.read(chunk);
    if (!got) {
      // An interrupted read is no failure; the deadline is checked again before the next one.
      if (got.error().interrupted()) continue;
      return std::unexpected(io_to_connect_error(got.error(), "reading reply"));
    }
    if (*got == 0) {
      if (bytes.empty()) {
        return std::unexpected(
            ConnectError::protocol("connection closed by the server before any reply"));
      }
      // The stream ended without a line feed, so what is there counts as the line.
      return shoutcast_line(trimmed_text(bytes, credentials), credentials);
    }
    bytes.append(reinterpret_cast<const char*>(chunk), *got);
  }
}

std::expected<void, ConnectError> shoutcast_line(std::string_view line,
                                                 const OwnCredentials& credentials) {
  if (line.starts_with("OK")) return {};
  if (line.starts_with("HTTP/")) {
    return std::unexpected(ConnectError::wrong_server_kind("HTTP reply to a Shoutcast login: " +
                                                           credentials.clean_line(line, 80)));
  }
  return std::unexpected(ConnectError::login_refused(credentials.clean_line(line, 120)));
}

std::string shoutcast_headers(const SourceRequest& r) {
  const auto clean = [](const std::string& text) { return util::sanitize_line(text, kNoLimit); };
  return fmt::format(
      "content-type:audio/mpeg\r\nicy-name:{}\r\nicy-genre:{}\r\nicy-url:{}\r\nicy-pub:{}\r\n"
      "icy-br:{}\r\n\r\n",
      clean(r.name), clean(r.genre), clean(r.url), r.is_public ? 1 : 0, r.bitrate);
}

}  // namespace korvale::icecast
