#include "core/persist/set_aside.hpp"

#include <string>

namespace korvale::persist {
namespace {

std::filesystem::path copy_path(const std::filesystem::path& dir, std::string_view name,
                                std::size_t index) {
  std::string file(name);
  if (index > 0) file += "." + std::to_string(index);
  return dir / file;
}

}  // namespace

std::error_code set_aside(const std::filesystem::path& file, std::string_view name) {
  const auto dir = file.parent_path();
  std::error_code ec;
  std::filesystem::remove_all(copy_path(dir, name, kKeptCopies - 1), ec);
  // A gap in the row (a copy removed by hand) only makes a rename fail.
  for (std::size_t i = kKeptCopies - 1; i > 0; --i) {
    std::filesystem::rename(copy_path(dir, name, i - 1), copy_path(dir, name, i), ec);
  }
  ec.clear();
  std::filesystem::rename(file, copy_path(dir, name, 0), ec);
  return ec;
}

}  // namespace korvale::persist
