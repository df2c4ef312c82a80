// Any bytes as a server's answer to a source login, read from a real socket: an Icecast reply
// head (with or without 100-continue handling) or a Shoutcast reply line, then judged as the
// sender and the connection test do. What reaches the user is one clean line, and the login's
// credentials, which a hostile server may echo split or wrapped, are in none of its texts.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/server_profile.hpp"
#include "core/icecast/classify.hpp"
#include "core/icecast/connect_error.hpp"
#include "core/icecast/icecast_source.hpp"
#include "core/icecast/reply_text.hpp"
#include "core/icecast/shoutcast_source.hpp"
#include "core/icecast/source_conn.hpp"
#include "core/icecast/source_request.hpp"
#include "core/net/socket.hpp"
#include "core/util/text.hpp"

using namespace korvale;

namespace {

bool is_clean_line(std::string_view text) {
  if (!util::is_valid_utf8(text)) return false;
  for (std::size_t at = 0; at < text.size();) {
    const auto d = util::decode_utf8_at(text, at);
    if (util::is_control(d.code_point)) return false;
    at += d.length;
  }
  return true;
}

// The logins a reply is read for: a plain one and one whose password holds a space, which the
// joining of white space or markup in a body could make up again.
icecast::SourceRequest login(std::uint8_t choice) {
  icecast::SourceRequest request;
  request.username = choice ? "dj" : "source";
  request.password = choice ? "two words" : "S3cr3tPw";
  return request;
}

// Neither as it stands nor once a reader drops its control characters.
bool holds_secret(std::string_view text, const icecast::SourceRequest& request) {
  const std::string secrets[] = {request.password, request.username + ":" + request.password,
                                 icecast::basic_token(request)};
  const std::string cleaned = util::sanitize_line(text, text.size());
  for (const auto& secret : secrets) {
    if (text.find(secret) != std::string_view::npos) return true;
    if (cleaned.find(secret) != std::string::npos) return true;
  }
  return false;
}

void expect_shown_safely(std::string_view text, const icecast::SourceRequest& request) {
  if (holds_secret(text, request)) std::abort();
}

void expect_clean(std::string_view text, const icecast::SourceRequest& request) {
  if (!is_clean_line(text)) std::abort();
  expect_shown_safely(text, request);
}

void check(const icecast::ConnectError& error, const icecast::SourceRequest& request) {
  expect_shown_safely(icecast::describe(error), request);
  expect_clean(error.text(), request);
  if (const auto& rejection = error.rejection()) {
    expect_clean(rejection->reason, request);
    expect_clean(rejection->body, request);
    if (rejection->banner) expect_clean(*rejection->banner, request);
  }
  const auto kinds = {api::ServerKind::Icecast, api::ServerKind::Shoutcast1,
                      api::ServerKind::Shoutcast2};
  expect_clean(icecast::classify(error).detail, request);
  for (const auto kind : kinds) expect_clean(icecast::diagnose(error, kind).detail, request);
}

// The reply as the server sends it and then closes its side, so that no read waits.
std::optional<icecast::SourceConn> connection_with(std::string_view reply) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
  const bool sent = write(fds[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
  close(fds[1]);
  icecast::SourceConn conn{net::TcpStream(fds[0])};
  if (!sent) return std::nullopt;
  return conn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Past the longest head we take; small enough for one write into the socket's buffer.
  if (size == 0 || size > 32 * 1024) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (const auto banner = icecast::server_banner(reply); banner && !is_clean_line(*banner)) {
    std::abort();
  }
  (void)icecast::strip_tags(reply);
  (void)icecast::banner_is_icecast_2_5_or_newer(reply);

  auto conn = connection_with(reply);
  if (!conn) return 0;
  const auto request = login(mode & 4);
  const icecast::OwnCredentials credentials(request);
  icecast::Timings timings;
  timings.read = timings.reply_deadline = timings.continue_grace = timings.refusal_body =
      std::chrono::milliseconds(200);
  if (mode & 1) {
    if (auto answer = icecast::read_shoutcast_reply(*conn, credentials, timings); !answer) {
      check(answer.error(), request);
    }
    return 0;
  }
  auto answer = icecast::read_reply(*conn, (mode & 2) != 0, credentials, timings);
  if (!answer) {
    check(answer.error(), request);
  } else if (*answer) {
    expect_clean(**answer, request);
  }
  return 0;
}
