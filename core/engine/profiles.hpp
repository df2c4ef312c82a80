#pragma once
#include <expected>
#include <string_view>

#include "core/api/core_error.hpp"
#include "core/api/server_profile.hpp"

namespace korvale::engine {

// Validates a server profile typed by the user and cleans it in place: the host of a pasted
// address, the Icecast mount and user name, the Shoutcast 2 stream id, the format, the texts
// sent to the server and the listen address. A refusal is `invalid_input` naming the field.
// Pure; any thread. The id is not looked at.
std::expected<void, api::CoreError> normalize_profile(api::ServerProfile& profile);

// A source password goes into a request header or the Shoutcast login line unchanged, so a
// control character in it is refused (`invalid_input`). Not trimmed; the empty one passes.
std::expected<void, api::CoreError> check_profile_password(std::string_view password);

}  // namespace korvale::engine
