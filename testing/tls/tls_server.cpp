/*
 * Puts TLS under a scripted server by supplying the wrap that turns an accepted socket into a TLS
 * channel. The certificate and key are loaded once into a context that all connections share; each
 * connection then gets its own SSL object, which the channel owns after a successful handshake.
 * The socket itself stays with the server, which closes it.
 */
#include "testing/tls/tls_server.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>

namespace korvale::testkit {

namespace {

class TlsChannel : public Channel {
 public:
  explicit TlsChannel(SSL* ssl) : ssl_(ssl) {}
  ~TlsChannel() override { SSL_free(ssl_); }
  long read(void* buffer, std::size_t size) override {
    std::size_t got = 0;
    // A TLS close and an error both give -1 here; the script steps treat any result of 0 or less
    // as the end.
    return SSL_read_ex(ssl_, buffer, size, &got) == 1 ? static_cast<long>(got) : -1;
  }
  long write(const void* buffer, std::size_t size) override {
    std::size_t done = 0;
    return SSL_write_ex(ssl_, buffer, size, &done) == 1 ? static_cast<long>(done) : -1;
  }
  void finish() override { SSL_shutdown(ssl_); }

 private:
  SSL* ssl_;
};

// Records the client's offer; selecting nothing lets the handshake go on without ALPN.
int record_alpn(SSL* ssl, const unsigned char**, unsigned char*, const unsigned char* in,
                unsigned int length, void*) {
  auto* record = static_cast<ConnectionRecord*>(SSL_get_app_data(ssl));
  // The offer is a run of length-prefixed names: 2 "h2" 8 "http/1.1" is 12 bytes, and i goes 0, 3,
  // 12.
  for (unsigned i = 0; i < length;) {
    const unsigned n = in[i];
    record->offered_alpn.emplace_back(reinterpret_cast<const char*>(in + i + 1), n);
    i += n + 1;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

std::shared_ptr<SSL_CTX> server_ctx(const TestCa::Issued& identity) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  BIO* cert_bio = BIO_new_mem_buf(identity.cert_pem.data(), -1);
  BIO* key_bio = BIO_new_mem_buf(identity.key_pem.data(), -1);
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  // The context takes its own references, so the certificate and key are freed below on success
  // and failure alike.
  const bool ok = cert && key && SSL_CTX_use_certificate(ctx.get(), cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx.get(), key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!ok) throw std::runtime_error("TLS server: bad identity");
  SSL_CTX_set_alpn_select_cb(ctx.get(), record_alpn, nullptr);
  return ctx;
}

}  // namespace

Wrap tls_wrap(const TestCa::Issued& identity) {
  auto ctx = server_ctx(identity);
  return [ctx](int fd, ConnectionRecord& record) -> std::unique_ptr<Channel> {
    // A client that connects but stays silent fails the handshake instead of blocking the thread.
    // The limit is lifted again below, since a script may wait longer.
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_fd(ssl, fd);
    SSL_set_app_data(ssl, &record);
    const bool ok = SSL_accept(ssl) == 1;
    ERR_clear_error();
    // The record belongs to the caller and may be gone before the channel is, so the pointer is
    // dropped.
    SSL_set_app_data(ssl, nullptr);
    // Copied before SSL_free, because the name belongs to the SSL object; it is recorded for
    // failed handshakes too.
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) record.sni = name;
    record.handshake_ok = ok;
    if (!ok) {
      SSL_free(ssl);
      return nullptr;
    }
    const timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    return std::make_unique<TlsChannel>(ssl);
  };
}

std::unique_ptr<ScriptedServer> tls_server(const TestCa::Issued& identity,
                                           std::vector<Script> scripts, const std::string& bind) {
  return std::make_unique<ScriptedServer>(
      ScriptedServer::Options{std::move(scripts), bind, tls_wrap(identity)});
}

}  // namespace korvale::testkit
