#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/icecast/source_request.hpp"

namespace korvale::icecast {

// Readers of a server's reply head. Pure functions; any thread.

// The value of the first header line whose name equals `name` ignoring ASCII case, trimmed. A
// line without ":" (the status line) never matches.
std::optional<std::string> header_value(std::string_view head, std::string_view name);

// How the server names itself: its Server header, else the realm of its WWW-Authenticate
// header; at most 80 characters, cleaned of control characters and of `credentials`.
std::optional<std::string> server_banner(std::string_view head,
                                         const OwnCredentials& credentials = {});

// The words of a body with the markup removed, separated by single spaces.
std::string strip_tags(std::string_view text);

// Icecast 2.5 and newer (not the -kh branch) accept a PUT once they have sent "100 Continue".
bool banner_is_icecast_2_5_or_newer(std::string_view banner);

// The text split at white space, empty pieces dropped.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace korvale::icecast
