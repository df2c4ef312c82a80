#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/api/mode.hpp"
#include "core/api/server_profile.hpp"

namespace korvale::engine {

// Validates a server profile typed by the user and cleans it in place: the host of a pasted
// address, the Icecast mount and user name (at most 100 characters), the Shoutcast 2 stream id,
// the format, the texts sent to the server and the listen address. A refusal is `invalid_input`
// naming the field. Pure; any thread. The id is not looked at.
std::expected<void, api::CoreError> normalize_profile(api::ServerProfile& profile);

// A source password goes into a request header or the Shoutcast login line unchanged, so a
// control character in it is refused (`invalid_input`), and so is one of more than 1024 bytes.
// Not trimmed; the empty one passes. Saving and the connection test both apply it.
std::expected<void, api::CoreError> check_profile_password(std::string_view password);

class Core;

namespace flows {

// The user's own servers (standalone mode): saved, deleted and listed; a change while on air
// brings the senders in line at once. The password goes to the secret store.
std::expected<api::ServerProfile, api::CoreError> save_profile(Core& core,
                                                               api::ServerProfile profile,
                                                               std::optional<std::string> password);
std::expected<void, api::CoreError> delete_profile(Core& core, const std::string& id);
std::vector<api::ServerProfile> list_profiles(const Core& core);
// Between the service's radio and the user's own servers; refused on air.
std::expected<void, api::CoreError> set_mode(Core& core, api::Mode mode);

}  // namespace flows
}  // namespace korvale::engine
