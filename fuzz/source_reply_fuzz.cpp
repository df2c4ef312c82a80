// Any bytes as a server's answer to a source login, read from a real socket: an Icecast reply
// head (with or without 100-continue handling) or a Shoutcast reply line, then judged as the
// sender and the connection test do. What reaches the user is one clean line.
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

void check(const icecast::ConnectError& error) {
  (void)icecast::describe(error);
  const auto kinds = {api::ServerKind::Icecast, api::ServerKind::Shoutcast1,
                      api::ServerKind::Shoutcast2};
  if (!is_clean_line(icecast::classify(error).detail)) std::abort();
  for (const auto kind : kinds) {
    if (!is_clean_line(icecast::diagnose(error, kind).detail)) std::abort();
  }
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
  const icecast::OwnCredentials none;
  icecast::Timings timings;
  timings.read = timings.reply_deadline = timings.continue_grace = timings.refusal_body =
      std::chrono::milliseconds(200);
  if (mode & 1) {
    if (auto answer = icecast::read_shoutcast_reply(*conn, none, timings); !answer)
      check(answer.error());
    return 0;
  }
  auto answer = icecast::read_reply(*conn, (mode & 2) != 0, none, timings);
  if (!answer) {
    check(answer.error());
  } else if (*answer && !is_clean_line(**answer)) {
    std::abort();
  }
  return 0;
}
