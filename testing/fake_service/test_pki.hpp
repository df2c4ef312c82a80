#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace korvale::testing {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A certificate authority made at test time and one server certificate it signed for the
// loopback names (127.0.0.1, ::1, localhost). Nothing of it exists outside the test process.
struct TestPki {
  std::string ca_pem;  // the CA certificate, to be trusted as an extra CA file
  X509Ptr ca;
  X509Ptr server_cert;
  PkeyPtr server_key;

  static TestPki create();
};

}  // namespace korvale::testing
