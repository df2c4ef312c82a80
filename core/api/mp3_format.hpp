#pragma once
#include <string_view>

namespace korvale::api {

// The one rule for what this program can encode and send: the format text "mp3" in any ASCII
// letter case, with nothing trimmed. Streams, the service's stream records and server profiles
// all go through it so that the window's flag and the engine's choice of senders agree.
bool is_mp3_format(std::string_view format);

}  // namespace korvale::api
