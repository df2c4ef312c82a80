#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "core/icecast/connect_error.hpp"
#include "core/icecast/source_conn.hpp"
#include "core/icecast/source_request.hpp"
#include "core/icecast/timings.hpp"

namespace korvale::icecast {

// The Shoutcast source handshake (versions 1 and 2): password line, one-line answer, icy
// headers. Blocking, on the caller's thread.

// "{password}\r\n", or for version 2 "{password}:#{sid}\r\n".
std::string shoutcast_password_line(const SourceRequest& request);

// Waits for the server's first non-empty line and judges it (shoutcast_line). Whatever follows
// that line stays unread. The line has lost `credentials` first (a server may quote the
// password line).
std::expected<void, ConnectError> read_shoutcast_reply(SourceConn& conn,
                                                       const OwnCredentials& credentials,
                                                       const Timings& timings = {});

// "OK..." accepts; "HTTP/..." is the wrong kind of server; anything else refuses the login.
// The texts quoted from the line are clean lines without `credentials`.
std::expected<void, ConnectError> shoutcast_line(std::string_view line,
                                                 const OwnCredentials& credentials = {});

// The six icy header lines and the empty line that follow an accepted login.
std::string shoutcast_headers(const SourceRequest& request);

}  // namespace korvale::icecast
