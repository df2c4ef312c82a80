#pragma once
#include <string>
#include <string_view>

namespace korvale::title {

// The bytes of a text file as UTF-8, chosen by its first bytes: a UTF-8 byte-order mark, a
// UTF-16 little- or big-endian one, else the whole content as UTF-8 when it is valid and as
// windows-1252 otherwise. Malformed sequences become U+FFFD. `cut` says that the bytes are only
// the beginning of the file, so an incomplete character at their end is no evidence against
// UTF-8. Pure; any thread.
std::string decode_text(std::string_view bytes, bool cut = false);

}  // namespace korvale::title
