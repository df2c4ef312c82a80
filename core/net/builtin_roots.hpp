#pragma once
#include <span>
#include <string_view>

namespace korvale::net {

// The public web roots built into the program (the Mozilla set as packaged at build time), one
// PEM certificate each. Immutable; any thread.
std::span<const std::string_view> builtin_roots_pem();

}  // namespace korvale::net
