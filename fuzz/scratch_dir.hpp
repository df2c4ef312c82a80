// The directory of a harness that reads files: its run's own, removed when the run ends.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace korvale::fuzz {

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view name) {
    std::string made = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
    if (!::mkdtemp(made.data())) std::abort();
    path_ = made;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "<temporary folder>/<name>-XXXXXX", made at the first call.
inline const std::filesystem::path& scratch_dir(std::string_view name) {
  static const ScratchDir dir(name);
  return dir.path();
}

}  // namespace korvale::fuzz
