#pragma once
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace korvale::util {

// Unpredictable bytes from the kernel (getrandom) for ids that must not collide or be guessed.
// Any thread; may block only before the kernel's pool is first initialised.
std::expected<void, std::error_code> random_bytes(std::span<std::byte> out);

// A random UUID (version 4) as 36 lowercase hyphenated characters.
std::expected<std::string, std::error_code> random_uuid();

}  // namespace korvale::util
