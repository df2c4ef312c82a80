/*
 * Fills buffers from the kernel and shapes 16 such bytes into a UUID; errors go to the caller,
 * with no weaker source as fallback.
 */
#include "core/util/random.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

namespace korvale::util {

std::expected<void, std::error_code> random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // May deliver fewer bytes than asked, so each call continues after those already written.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::error_code> random_uuid() {
  std::array<std::byte, 16> b{};
  if (auto ok = random_bytes(b); !ok) return std::unexpected(ok.error());
  b[6] = (b[6] & std::byte{0x0F}) | std::byte{0x40};  // version 4
  b[8] = (b[8] & std::byte{0x3F}) | std::byte{0x80};  // RFC 4122 variant
  std::string hex;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 groups the digits 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) hex.push_back('-');
    hex += fmt::format("{:02x}", static_cast<unsigned>(b[i]));
  }
  return hex;
}

}  // namespace korvale::util
