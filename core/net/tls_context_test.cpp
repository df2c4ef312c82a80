/*
 * Checks which roots end up in a context's store, which problems fail its creation and which are
 * only logged, and what a server sees of the finished configurations. The tests point
 * SSL_CERT_FILE at files of their own, create a context, then compare the number of objects in the
 * store and the captured log fields with what the files hold. The last test runs real handshakes
 * against a local TLS server.
 */
#include "core/net/tls_context.hpp"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/net/builtin_roots.hpp"
#include "core/net/pem.hpp"
#include "core/net/socket.hpp"
#include "core/net/tls_stream.hpp"
#include "testing/env_guard.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls/test_ca.hpp"
#include "testing/tls/tls_server.hpp"

namespace korvale::net {
namespace {

using namespace std::chrono_literals;
using testkit::Step;

// Counts the objects in the store. Duplicates are kept once, so this can be lower than the number
// of certificates handed to it.
std::size_t root_count(const TlsContext& context) {
  return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(context.store())));
}

// The DER form of every certificate of a PEM text.
std::set<std::string> der_forms(std::string_view pem) {
  std::set<std::string> out;
  (void)for_each_pem_certificate(pem, PemMode::lenient,
                                 [&out](X509* cert) -> std::expected<void, std::string> {
                                   // A null pointer makes i2d_X509 allocate the buffer itself, so
                                   // it has to be freed once its bytes are copied into the set.
                                   unsigned char* der = nullptr;
                                   const int n = i2d_X509(cert, &der);
                                   out.emplace(reinterpret_cast<char*>(der), n);
                                   OPENSSL_free(der);
                                   return {};
                                 });
  return out;
}

std::string field(const testkit::LogCapture& logs, std::string_view message,
                  std::string_view name) {
  for (const auto& e : logs.entries()) {
    if (e.message != message) continue;
    for (const auto& f : e.fields) {
      if (f.name == name) return f.value;
    }
  }
  return "<none>";
}

class TlsContextTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  testkit::TestCa ca{"Extra CA One"};
  testkit::TestCa other{"Extra CA Two"};
  // Has to stay below ca: members are initialised in the order of their declaration, and this one
  // uses ca to issue a certificate. Only the key is kept, as a PEM section that is not a
  // certificate.
  const std::string key_section = ca.issue({"localhost"}).key_pem;
};

// An empty bundle is readable and simply holds nothing, so native is "0" and no load error is
// logged.
TEST_F(TlsContextTest, BuiltInRootsAreThereWhateverTheSystemStoreHolds) {
  testkit::write_file(dir / "empty.pem", "");
  // Has to be in place before create, which looks up the variable while it loads the system's
  // roots.
  testkit::EnvGuard env("SSL_CERT_FILE", (dir / "empty.pem").string());
  testkit::LogCapture logs;
  auto context = TlsContext::create(std::nullopt);
  ASSERT_TRUE(context) << context.error();
  EXPECT_GE(builtin_roots_pem().size(), 100u);
  // With nothing from the system, each built-in text must add exactly one object. A text that
  // fails to decode, or that repeats another's certificate, would make the store smaller than the
  // list.
  EXPECT_EQ(root_count(*context), builtin_roots_pem().size());
  EXPECT_EQ(field(logs, "loaded native root certificates", "native"), "0");
  EXPECT_FALSE(logs.contains("some native root certificates could not be loaded"));
  EXPECT_FALSE(logs.contains("trusting extra CA"));
}

// The build machine's own CAs (a company or sandbox proxy CA added with update-ca-certificates)
// are in its system bundle, but must never become built-in roots of every installed copy.
TEST_F(TlsContextTest, NoCaAddedLocallyOnTheBuildMachineIsBuiltIn) {
  std::set<std::string> builtin;
  for (const auto pem : builtin_roots_pem()) builtin.merge(der_forms(pem));
  // Shows that the texts decode to as many distinct certificates as there are texts; if some were
  // lost here, the search below could miss a match.
  ASSERT_EQ(builtin.size(), builtin_roots_pem().size());
  const std::filesystem::path local = "/usr/local/share/ca-certificates";
  std::error_code ignored;
  // With the error code given, a missing directory yields an empty range instead of an exception,
  // so the test passes on machines without local CAs.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(local, ignored)) {
    if (entry.path().extension() != ".crt") continue;
    for (const auto& der : der_forms(testkit::read_file(entry.path()))) {
      EXPECT_FALSE(builtin.contains(der)) << entry.path();
    }
  }
}

// The bundle has an undecodable section between two good certificates. Lenient mode skips it and
// goes on, hence 2 and not 1, and both test CAs are new to the store, hence the built-in count
// plus 2.
TEST_F(TlsContextTest, SystemStoreIsAddedAndItsFailuresAreOnlyLogged) {
  testkit::write_file(dir / "system.pem", ca.cert_pem() +
                                              "-----BEGIN CERTIFICATE-----\n!!!\n"
                                              "-----END CERTIFICATE-----\n" +
                                              other.cert_pem());
  {
    testkit::EnvGuard env("SSL_CERT_FILE", (dir / "system.pem").string());
    testkit::LogCapture logs;
    auto context = TlsContext::create(std::nullopt);
    ASSERT_TRUE(context);
    EXPECT_EQ(field(logs, "loaded native root certificates", "native"), "2");
    EXPECT_EQ(root_count(*context), builtin_roots_pem().size() + 2);
  }
  {
    // The system's bundle is often reached through a link (Debian's default file is one).
    std::filesystem::create_symlink(dir / "system.pem", dir / "linked.pem");
    testkit::EnvGuard env("SSL_CERT_FILE", (dir / "linked.pem").string());
    testkit::LogCapture logs;
    ASSERT_TRUE(TlsContext::create(std::nullopt));
    EXPECT_EQ(field(logs, "loaded native root certificates", "native"), "2");
  }
  // A bundle that does not exist still gives a usable context: one error is counted, and the
  // summary message follows all the same.
  testkit::EnvGuard env("SSL_CERT_FILE", (dir / "missing.pem").string());
  testkit::LogCapture logs;
  ASSERT_TRUE(TlsContext::create(std::nullopt));
  EXPECT_EQ(field(logs, "some native root certificates could not be loaded", "errors"), "1");
  EXPECT_TRUE(logs.contains(log::Level::debug, "loaded native root certificates"));
}

// The key stands between the certificates to show that even strict mode passes over sections of
// other types and still reaches the second certificate.
TEST_F(TlsContextTest, ExtraCaFileWithTwoCertificatesAndAKey) {
  testkit::write_file(dir / "extra.pem", ca.cert_pem() + key_section + other.cert_pem());
  testkit::LogCapture logs;
  auto context = TlsContext::create(dir / "extra.pem");
  ASSERT_TRUE(context) << context.error();
  EXPECT_TRUE(logs.contains(log::Level::info, "trusting extra CA"));
  EXPECT_EQ(field(logs, "trusting extra CA", "certs"), "2");
  EXPECT_EQ(field(logs, "trusting extra CA", "path"), (dir / "extra.pem").string());
}

// Each file fails for a different reason, and each message must name the path. The broken file
// begins with a good certificate, which shows that one success does not excuse a later bad
// section.
TEST_F(TlsContextTest, ExtraCaFileErrors) {
  testkit::write_file(dir / "empty.pem", "");
  testkit::write_file(dir / "key-only.pem", key_section);
  testkit::write_file(
      dir / "broken.pem",
      ca.cert_pem() + "-----BEGIN CERTIFICATE-----\n%%%%\n-----END CERTIFICATE-----\n");
  testkit::write_file(dir / "not-der.pem",
                      "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n");
  ASSERT_EQ(::mkfifo((dir / "fifo.pem").c_str(), 0600), 0);  // would block a plain open
  {
    // Sparse: its size alone refuses it.
    std::ofstream(dir / "huge.pem").close();
    // One byte above the limit, 8'388'609 in all, so this is the smallest size that must be
    // refused.
    std::filesystem::resize_file(dir / "huge.pem", TlsContext::kMaxCaFileBytes + 1);
  }
  // The link itself is followed; it is the device behind it that must be refused, as reading it
  // would never come to an end.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.pem");
  const std::pair<std::string, std::string> cases[] = {
      {"fifo.pem", "not a regular file"},       {"huge.pem", "file larger than 8 MiB"},
      {"zero.pem", "not a regular file"},       {"empty.pem", "no certificate found"},
      {"key-only.pem", "no certificate found"}, {"missing.pem", "No such file or directory"},
      {"broken.pem", "bad base64 decode"},      {"not-der.pem", ""},  // the decoder's own text
  };
  for (const auto& [name, error] : cases) {
    const auto path = dir / name;
    auto context = TlsContext::create(path);
    ASSERT_FALSE(context) << name;
    const std::string prefix = "extra CA " + path.string() + ": ";
    EXPECT_TRUE(context.error().starts_with(prefix)) << context.error();
    // Where the table has no text, the wording belongs to the decoder, so only the prefix and a
    // non-empty rest are checked.
    if (!error.empty()) {
      EXPECT_EQ(context.error(), prefix + error);
    }
    EXPECT_GT(context.error().size(), prefix.size());
  }
}

// What each configuration offers, as the server sees it.
TEST_F(TlsContextTest, ApplicationProtocolsOffered) {
  ca.write_cert(dir / "ca.pem");
  auto context = TlsContext::create(dir / "ca.pem");
  ASSERT_TRUE(context);
  // One script for each configuration tried below; the server closes each connection straight
  // away, as only the handshake matters.
  auto server = testkit::tls_server(ca.issue({"localhost"}), {{Step::close()}, {Step::close()}});
  const std::pair<std::shared_ptr<const TlsConfig>, std::vector<std::string>> cases[] = {
      {context->http_config(), {"h2", "http/1.1"}},
      {context->icecast_config(), {}},
  };
  std::size_t index = 0;
  for (const auto& [config, offered] : cases) {
    EXPECT_EQ(config->alpn(), offered);
    {
      // Connects by address but verifies the name "localhost", which is the one the server's
      // certificate was issued for.
      auto tcp = connect_address(*SocketAddress::parse("127.0.0.1", server->port()), 1s);
      ASSERT_TRUE(tcp);
      // Keeps a silent server from hanging the test: the handshake then reports pending, which the
      // assertion below rejects.
      ASSERT_TRUE(tcp->set_read_timeout(2000ms));
      auto tls = TlsStream::create(std::move(*tcp), *config, *parse_server_name("localhost"));
      ASSERT_TRUE(tls);
      auto done = (*tls)->handshake();
      ASSERT_TRUE(done && *done == TlsStream::Progress::done);
    }
    // The inner block has ended, so the client's side is already closed. The waits come before the
    // record is read, so that the server has finished with this connection.
    ASSERT_TRUE(server->wait_for_connections(index + 1, 2s));
    ASSERT_TRUE(server->wait_idle(2s));
    EXPECT_EQ(server->record(index).offered_alpn, offered);
    ++index;
  }
}

}  // namespace
}  // namespace korvale::net
