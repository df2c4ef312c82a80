/*
 * Mixes the bytes in one by one, so their order counts.
 */
#include "core/util/hash.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace korvale::util {

std::string short_hash(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : bytes) {
    // Unsigned first: a negative char would be sign-extended and flip the upper bits.
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  const auto folded = static_cast<std::uint32_t>((h >> 32) ^ (h & 0xFFFFFFFFull));
  return fmt::format("{:08x}", folded);
}

}  // namespace korvale::util
