#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "app/assets/asset_source.hpp"

namespace korvale::app::assets {

// What a page writes where it wants a nonce of its policy (e.g. <script nonce="...">).
inline constexpr std::string_view kScriptNoncePlaceholder = "__KORVALE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__KORVALE_STYLE_NONCE__";

// The policy of one served page: each nonce placeholder in `page` becomes a fresh random 64-bit
// number in decimal, and "script-src" and "style-src" get "'self'" (when it is missing), then
// "'nonce-N'" for each number, then the hashes, whenever they get a number or a hash. Directives
// come back in the configured order, sources joined by " ", directives by "; ". Fails only when
// the system gives no random bytes. Any thread.
std::expected<std::string, std::string> page_policy(std::string_view configured, std::string& page,
                                                    const PolicyHashes& hashes);

}  // namespace korvale::app::assets
