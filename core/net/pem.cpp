/*
 * Walks a PEM text in memory and hands each certificate to a callback, skipping other kinds of
 * section. Strict mode ends the walk at the first malformed section, otherwise the walk passes
 * over it; an error from the callback ends it in either mode.
 */
#include "core/net/pem.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

#include "core/net/openssl_error.hpp"
#include "core/util/handle.hpp"

namespace korvale::net {

namespace {

// Owns the three buffers PEM_read_bio allocates. A new one is made on each turn, so every continue
// and return frees them; null members are fine.
struct PemSection {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  ~PemSection() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
};

}  // namespace

std::expected<std::size_t, std::string> for_each_pem_certificate(
    std::string_view pem, PemMode mode,
    const std::function<std::expected<void, std::string>(X509*)>& add) {
  const util::Handle<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(take_openssl_error());
  std::size_t added = 0;
  // The end of the text is recognised by the last queued error, so older entries must go first.
  ERR_clear_error();
  for (;;) {
    const std::size_t pending = BIO_ctrl_pending(bio.get());
    PemSection section;
    if (PEM_read_bio(bio.get(), &section.name, &section.header, &section.data, &section.length) !=
        1) {
      const unsigned long code = ERR_peek_last_error();
      // No further "-----BEGIN" line: the walk is complete.
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return added;
      }
      std::string error = take_openssl_error();
      if (mode == PemMode::strict) return std::unexpected(std::move(error));
      if (BIO_ctrl_pending(bio.get()) == pending) return added;  // no progress: give up
      continue;
    }
    if (std::strcmp(section.name, "CERTIFICATE") != 0) continue;
    const unsigned char* cursor = section.data;
    // d2i_X509 moves the pointer it is given, hence the copy. The certificate is freed after this
    // turn, so a callback that keeps it needs its own reference.
    const util::Handle<X509, X509_free> cert(d2i_X509(nullptr, &cursor, section.length));
    if (!cert) {
      std::string error = take_openssl_error();
      if (mode == PemMode::strict) return std::unexpected(std::move(error));
      continue;
    }
    if (auto ok = add(cert.get()); !ok) return std::unexpected(ok.error());
    ++added;
  }
}

}  // namespace korvale::net
