#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace korvale::testkit {

// A certificate authority made at test time (EC P-256, valid from an hour ago for a day). It
// issues server certificates for DNS names and IP addresses (given as text).
class TestCa {
 public:
  struct Issued {
    std::string cert_pem;
    std::string key_pem;
  };

  explicit TestCa(const std::string& common_name = "Korvale Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  // A leaf for these names: "localhost", "127.0.0.1", "::1", ...
  Issued issue(const std::vector<std::string>& names) const;
  void write_cert(const std::filesystem::path& path) const;

 private:
  struct Keys;
  Keys* keys_;
  std::string cert_pem_;
};

}  // namespace korvale::testkit
