#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "testing/temp_dir.hpp"

namespace korvale::testkit {

// A minisign key pair made for one test with Debian's minisign (no password); the secret key
// never leaves the test's temporary directory. Throws when minisign fails (a test failure).
class SigningKey {
 public:
  SigningKey();

  // Base64 of the public-key file, as the build setting holds it.
  std::string public_key() const { return public_key_; }
  // Base64 of the signature file of `bytes` (prehashed, or legacy with `legacy`).
  std::string sign(std::string_view bytes, std::string_view trusted_comment,
                   bool legacy = false) const;
  // The same for a file's content.
  std::string sign_file(const std::filesystem::path& file, std::string_view trusted_comment,
                        bool legacy = false) const;

 private:
  TempDir dir_;
  std::string public_key_;
};

std::string base64(std::string_view bytes);

}  // namespace korvale::testkit
