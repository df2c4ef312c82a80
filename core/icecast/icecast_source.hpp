#pragma once
#include <expected>
#include <optional>
#include <string>

#include "core/icecast/connect_error.hpp"
#include "core/icecast/source_conn.hpp"
#include "core/icecast/source_request.hpp"
#include "core/icecast/timings.hpp"

namespace korvale::icecast {

// The Icecast source handshake: the request head and the judgement of the reply. Blocking, on
// the caller's thread.

// The whole request head: "PUT {mount} HTTP/1.1", or "SOURCE {mount} HTTP/1.0" with use_source.
std::string icecast_head(const SourceRequest& request, bool use_source);

// Reads and judges the reply head within the reply deadline; yields the server's banner. With
// continue handling (PUT with Expect: 100-continue) a server that answered "100 Continue" and
// then stays silent is taken as ready once the grace has passed. Every text taken from the
// reply has lost `credentials` first.
std::expected<std::optional<std::string>, ConnectError> read_reply(
    SourceConn& conn, bool continue_handling, const OwnCredentials& credentials,
    const Timings& timings = {});

}  // namespace korvale::icecast
