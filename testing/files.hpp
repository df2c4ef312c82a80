#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace korvale::testkit {

// The whole content of a file; throws when it cannot be read (a test failure).
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvale::testkit
