#pragma once
#include <string>
#include <string_view>

#include "core/api/server_profile.hpp"
#include "core/api/sink_status.hpp"
#include "core/icecast/connect_error.hpp"

namespace korvale::icecast {

// What a failed source connection means for the user: a short code, the state the sender shows
// and one line of English. Plain value.
struct Classification {
  std::string_view code;  // a literal: "unreachable", "mount_busy", ...
  api::SinkState state = api::SinkState::Error;
  std::string detail;

  bool operator==(const Classification&) const = default;
};

// For senders that relay to the broadcasting service's master server; the texts speak of the
// master. Pure; any thread.
Classification classify(const ConnectError& error);

// For the user's own servers of a known kind: reads reason, body and banner of a refusal for more
// specific codes, and falls back to classify() where it has nothing more to say. Pure.
Classification diagnose(const ConnectError& error, api::ServerKind kind);

}  // namespace korvale::icecast
