#pragma once
#include <string>
#include <string_view>

namespace korvale::util {

// FNV-1a 64 over the bytes, folded to 32 bits, as eight lowercase hex digits. Pure.
std::string short_hash(std::string_view bytes);

}  // namespace korvale::util
