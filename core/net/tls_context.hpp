#pragma once
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/handle.hpp"

namespace korvale::net {

// A TLS client configuration: TLS 1.3 and 1.2, the context's trusted roots, no client
// certificate, the given application protocols, and standard verification of the server's
// certificate and name. Immutable once built; shared read-only by any number of threads.
class TlsConfig {
 public:
  using Ctx = util::Handle<SSL_CTX, SSL_CTX_free>;
  using Store = util::Handle<X509_STORE, X509_STORE_free>;

  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  // The library context that connections are made from (SSL_new); never modified.
  SSL_CTX* ssl_ctx() const { return ctx_.get(); }
  const std::vector<std::string>& alpn() const { return alpn_; }
  // For clients that make their own library context (libcurl's CURLOPT_SSL_CTX_FUNCTION): gives
  // it the same roots, versions and verification.
  void apply_to(SSL_CTX* other) const;

 private:
  friend class TlsContext;
  TlsConfig(Ctx ctx, Store store, std::vector<std::string> alpn)
      : ctx_(std::move(ctx)), store_(std::move(store)), alpn_(std::move(alpn)) {}

  Ctx ctx_;
  Store store_;  // a reference of its own on the context's store
  std::vector<std::string> alpn_;
};

// The engine's one store of trusted roots: the built-in public web roots, the system's roots and
// an optional extra CA file. Made once at start; copies share the store; any thread.
class TlsContext {
 public:
  // A bundle of every public root is some 200 KiB; a CA file beyond this is no CA file.
  static constexpr std::size_t kMaxCaFileBytes = 8 * 1024 * 1024;

  // Errors: "extra CA {path}: {error}", "extra CA {path}: no certificate found". The file is read
  // only when it is a regular one of at most kMaxCaFileBytes (a link to one is followed).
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
