// Any texts as the mount, song and password of a title update: whatever they hold, they reach
// the address only percent-encoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/icecast/metadata_url.hpp"

using namespace korvale;

namespace {

// The next piece of the input, up to a NUL byte.
std::string_view take(std::string_view& rest) {
  const auto end = rest.find('\0');
  const std::string_view piece = rest.substr(0, end);
  rest = end == rest.npos ? std::string_view() : rest.substr(end + 1);
  return piece;
}

bool only_url_characters(std::string_view query) {
  for (const char c : query) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("-._~%&=/?:").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto port = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const bool tls = data[2] & 1;
  const std::optional<std::uint32_t> sid =
      data[2] & 2 ? std::optional<std::uint32_t>(data[2] >> 2) : std::nullopt;
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const auto host = take(rest);
  const auto mount = take(rest);
  const auto song = take(rest);
  const auto password = rest;

  (void)icecast::metadata_url(host, port, tls, mount, song);
  (void)icecast::shoutcast_metadata_url(host, port, tls, sid, password, song);
  // With a plain host, everything after it is the encoded query.
  if (!only_url_characters(icecast::metadata_url("h", port, tls, mount, song).substr(7)) ||
      !only_url_characters(
          icecast::shoutcast_metadata_url("h", port, tls, sid, password, song).substr(7))) {
    std::abort();
  }
  return 0;
}
