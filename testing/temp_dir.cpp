/*
 * Creates a uniquely named directory and deletes it with its owner.
 */
#include "testing/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korvale::testkit {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the string must be writable.
  std::string templ = (std::filesystem::temp_directory_path() / "korvale-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives back owner rights a test may have removed, which would block the deletion.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace korvale::testkit
