#pragma once
#include <openssl/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvale::net {

// A TLS client configuration: TLS 1.3 and 1.2, the context's trusted roots, no client
// certificate, the given application protocols, and standard verification of the server's
// certificate and name. Immutable once built; shared read-only by any number of threads.
class TlsConfig {
 public:
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  // The library context that connections are made from (SSL_new); never modified.
  SSL_CTX* ssl_ctx() const { return ctx_; }
  const std::vector<std::string>& alpn() const { return alpn_; }
  // For clients that make their own library context (libcurl's CURLOPT_SSL_CTX_FUNCTION): gives
  // it the same roots, versions and verification.
  void apply_to(SSL_CTX* other) const;

 private:
  friend class TlsContext;
  TlsConfig(SSL_CTX* ctx, X509_STORE* store, std::vector<std::string> alpn)
      : ctx_(ctx), store_(store), alpn_(std::move(alpn)) {}

  SSL_CTX* ctx_;
  X509_STORE* store_;
  std::vector<std::string> alpn_;
};

// The engine's one store of trusted roots: the built-in public web roots, the system's roots and
// an optional extra CA file. Made once at start; copies share the store; any thread.
class TlsContext {
 public:
  // Errors: "extra CA {path}: {error}", "extra CA {path}: no certificate found".
  static std::expected<TlsContext, std::string> create(
      const std::optional<std::filesystem::path>& extra_ca);

  std::shared_ptr<const TlsConfig> build(std::vector<std::string> alpn) const;
  std::shared_ptr<const TlsConfig> http_config() const;     // ALPN "h2", "http/1.1"
  std::shared_ptr<const TlsConfig> icecast_config() const;  // no ALPN

  X509_STORE* store() const { return store_.get(); }

 private:
  explicit TlsContext(std::shared_ptr<X509_STORE> store) : store_(std::move(store)) {}

  std::shared_ptr<X509_STORE> store_;
};

}  // namespace korvale::net
