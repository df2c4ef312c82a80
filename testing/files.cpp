/*
 * Reads and writes whole files in binary mode, so bytes pass through unchanged; a file that cannot
 * be opened throws with its path.
 */
#include "testing/files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvale::testkit {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  // An empty file inserts nothing here, and the result is an empty string.
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace korvale::testkit
