/*
 * Gathers trusted root certificates into one OpenSSL store and builds TLS client configurations on
 * it. Creation loads the built-in roots, then the system's bundle, then the optional extra CA
 * file; trouble with the first two leaves the context usable, while trouble with the extra file
 * fails creation. Each configuration has a library context of its own but shares the store by
 * reference, so it may outlive the object that built it.
 */
#include "core/net/tls_context.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <cstdlib>

#include "core/log/log.hpp"
#include "core/net/builtin_roots.hpp"
#include "core/net/openssl_error.hpp"
#include "core/net/pem.hpp"
#include "core/util/read_file.hpp"

namespace korvale::net {

namespace {

constexpr std::string_view kTarget = "tls";

// A CA file the user names, or the system's bundle, may be a symbolic link (Debian's is).
std::expected<std::string, util::ReadError> read_ca_file(const std::filesystem::path& path) {
  return util::read_file(
      path, {.max_bytes = TlsContext::kMaxCaFileBytes, .symlinks = util::Symlinks::follow});
}

// The store takes its own reference, so the caller keeps its certificate. One that the store
// already holds counts as success and is not stored twice.
std::expected<void, std::string> add_to(X509_STORE* store, X509* cert) {
  if (X509_STORE_add_cert(store, cert) != 1) return std::unexpected(take_openssl_error());
  return {};
}

// The system's trust store is the bundle that the library itself would use: $SSL_CERT_FILE, or
// its built-in default file (Debian: the ca-certificates bundle).
std::filesystem::path system_bundle() {
  // An empty variable counts as unset.
  if (const char* env = std::getenv(X509_get_default_cert_file_env()); env && *env) return env;
  return X509_get_default_cert_file();
}

void add_builtin_roots(X509_STORE* store) {
  for (const auto pem : builtin_roots_pem()) {
    (void)for_each_pem_certificate(pem, PemMode::lenient,
                                   [store](X509* cert) { return add_to(store, cert); });
  }
}

void add_system_roots(X509_STORE* store) {
  std::size_t native = 0;
  std::size_t errors = 0;
  // An unreadable bundle is not fatal: errors becomes 1, native stays 0 and both messages are
  // logged.
  if (auto bundle = read_ca_file(system_bundle())) {
    auto added = for_each_pem_certificate(*bundle, PemMode::lenient, [store](X509* cert) {
      // A certificate the store cannot take is skipped like an unparsable one.
      (void)add_to(store, cert);
      return std::expected<void, std::string>{};
    });
    native = added.value_or(0);
  } else {
    errors = 1;
  }
  if (errors != 0) {
    log::with(log::Level::debug, kTarget, "some native root certificates could not be loaded",
              {{"errors", std::to_string(errors)}});
  }
  log::with(log::Level::debug, kTarget, "loaded native root certificates",
            {{"native", std::to_string(native)}});
}

// Strict mode refuses the file at its first undecodable certificate, and a file without any, such
// as a lone key, is an error too. Certificates added before a failure vanish with the store, which
// create then drops.
std::expected<void, std::string> add_extra_ca(X509_STORE* store,
                                              const std::filesystem::path& path) {
  const auto fail = [&path](std::string_view error) {
    return std::unexpected(fmt::format("extra CA {}: {}", path.string(), error));
  };
  auto bytes = read_ca_file(path);
  if (!bytes) return fail(bytes.error().message);
  auto added = for_each_pem_certificate(*bytes, PemMode::strict,
                                        [store](X509* cert) { return add_to(store, cert); });
  if (!added) return fail(added.error());
  if (*added == 0) return fail("no certificate found");
  log::with(log::Level::info, kTarget, "trusting extra CA",
            {{"path", path.string()}, {"certs", std::to_string(*added)}});
  return {};
}

// Building a client context fails only when the library is out of memory.
TlsConfig::Ctx new_client_ctx() {
  TlsConfig::Ctx ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    log::error(kTarget, "cannot create a TLS context: {}", take_openssl_error());
    std::abort();
  }
  return ctx;
}

// Used by both build and apply_to, so the two kinds of context cannot drift apart. The server's
// name is not set here; TlsStream::create does that for each connection.
void configure(SSL_CTX* ctx, X509_STORE* store) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // This call takes a reference of its own and leaves the caller's in place.
  SSL_CTX_set1_cert_store(ctx, store);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Servers that drop the connection without a close notification are common; the end of the
  // stream is then an ordinary end, not an error.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Auto-retry lets a read go on past records without application data, such as session tickets.
  // The other mode lets a write be repeated from a different address, provided the bytes are the
  // same.
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

}  // namespace

// Application protocols are left for the other client to set.
void TlsConfig::apply_to(SSL_CTX* other) const { configure(other, store_.get()); }

std::expected<TlsContext, std::string> TlsContext::create(
    const std::optional<std::filesystem::path>& extra_ca) {
  OPENSSL_init_ssl(0, nullptr);
  std::shared_ptr<X509_STORE> store{TlsConfig::Store(X509_STORE_new())};
  if (!store) return std::unexpected(take_openssl_error());
  add_builtin_roots(store.get());
  add_system_roots(store.get());
  if (extra_ca) {
    if (auto added = add_extra_ca(store.get(), *extra_ca); !added) {
      return std::unexpected(added.error());
    }
  }
  return TlsContext(std::move(store));
}

std::shared_ptr<const TlsConfig> TlsContext::build(std::vector<std::string> alpn) const {
  auto ctx = new_client_ctx();
  configure(ctx.get(), store_.get());
  if (!alpn.empty()) {
    std::string wire;
    // Each name follows its length in one byte: "h2" and "http/1.1" become 2, h2, 8, http/1.1,
    // which is 12 bytes.
    for (const auto& protocol : alpn) {
      wire.push_back(static_cast<char>(protocol.size()));
      wire += protocol;
    }
    SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size()));
  }
  // The handle made next gives back one reference when destroyed, so one is taken for it first.
  // Without this the store could be freed while the context still uses it.
  X509_STORE_up_ref(store_.get());
  TlsConfig::Store store(store_.get());
  // The constructor is private and open to this class as a friend, which std::make_shared is not.
  return std::shared_ptr<const TlsConfig>(
      new TlsConfig(std::move(ctx), std::move(store), std::move(alpn)));
}

std::shared_ptr<const TlsConfig> TlsContext::http_config() const {
  return build({"h2", "http/1.1"});
}

std::shared_ptr<const TlsConfig> TlsContext::icecast_config() const { return build({}); }

}  // namespace korvale::net
