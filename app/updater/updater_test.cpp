/*
 * Runs the updater against a scripted web host and compares its results, error texts and requests.
 * The fixture signs a small package with its own key, publishes a manifest and the package on the
 * host, and builds an Updater that points there. Most cases then change one thing, such as a
 * signature, a reply or a limit, and call check or download. The host's routes last for a whole
 * test, so the order of steps inside a test matters.
 */
#include "app/updater/updater.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/net/tls_context.hpp"
#include "testing/fake_web/fake_web_host.hpp"
#include "testing/log_capture.hpp"
#include "testing/signing/signing_key.hpp"

namespace korvale::app::updater {
namespace {

using testkit::Delivery;
using testkit::ScriptedReply;

// EndpointOutcomes derives its second address from this path and expects it to end in ".json".
constexpr std::string_view kManifest = "/broadcaster/latest.json";
constexpr std::string_view kPackage = "/broadcaster/korvale-0.5.0";

ScriptedReply json_reply(std::string body, int status = 200) {
  return ScriptedReply(status, std::move(body));
}
ScriptedReply package_reply(std::string bytes) {
  return ScriptedReply(200, std::move(bytes)).typed("application/octet-stream");
}

std::shared_ptr<const net::TlsConfig> tls() {
  // Created once and then shared by the tests. value() throws if the setup fails, so the test that
  // needed it fails at that point.
  static const auto config = net::TlsContext::create(std::nullopt).value().http_config();
  return config;
}

// Defined at the end of the file; RefusedSignaturesNameTheirFault uses it to edit a signature's
// text.
std::string decode_base64(std::string_view text);

// GoogleTest builds a new fixture for each test, so host routes, recorded requests and the key do
// not carry over.
struct UpdaterFixture : ::testing::Test {
  std::unique_ptr<testkit::FakeWebHost> host = testkit::FakeWebHost::start();
  testkit::SigningKey key;
  std::string package = "the new program, version 0.5.0\n";

  UpdaterConfig config(std::vector<std::string> endpoints = {}) const {
    UpdaterConfig c;
    c.endpoints = endpoints.empty() ? std::vector{host->url(kManifest)} : std::move(endpoints);
    c.pubkey = key.public_key();
    c.current_version = "0.4.0";
    c.target = "linux";
    c.arch = "x86_64";
    // "unknown" leaves "linux-x86_64" as the only platform key, which is the default entry name in
    // manifest().
    c.bundle_type = "unknown";
    c.user_agent = "KorvaleBroadcaster-updater/0.4.0";
    c.tls = tls();
    // The fake host is not reached over https, so without this flag its addresses are refused, as
    // OnlyHttpsAddressesAreFetched shows.
    c.allow_loopback_http = true;
    return c;
  }
  // value() throws when create fails, so tests of bad configurations call Updater::create
  // directly.
  Updater updater(UpdaterConfig c) const { return Updater::create(std::move(c)).value(); }
  Updater updater() const { return updater(config()); }

  // A manifest with one platform entry for the package on the fake host.
  std::string manifest(std::string_view version, std::string_view signature,
                       std::string_view key_name = "linux-x86_64") const {
    // fmt turns each doubled brace into a single one, so the six at the end close the entry, the
    // platforms and the document.
    return fmt::format(
        R"({{"version":"{}","notes":"n","pub_date":"2025-03-01T09:05:00Z","platforms":{{"{}":{{"url":"{}","signature":"{}"}}}}}})",
        version, key_name, host->url(kPackage), signature);
  }
  // Can be called again within a test: the loops rely on the new replies taking the place of the
  // earlier ones.
  void publish(std::string_view version, std::string signature) {
    host->on(kManifest, json_reply(manifest(version, signature)));
    host->on(kPackage, package_reply(package));
  }
  UpdateRecord found() const {
    auto checked = updater().check();
    EXPECT_TRUE(checked && *checked) << (checked ? "none" : checked.error());
    // ASSERT macros work only in functions that return void, so a failed check is recorded with
    // EXPECT and an empty record lets the test go on without dereferencing nothing.
    return checked && *checked ? **checked : UpdateRecord{};
  }
};

TEST_F(UpdaterFixture, BothSignatureFormsVerifyAndTheExactBytesComeBack) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // The version stands behind another part of the comment, so this also covers the search across
    // tabs.
    publish("0.5.0", key.sign(package, "timestamp:1\tversion:0.5.0", legacy));
    const auto record = found();
    EXPECT_EQ(record.version.text(), "0.5.0");
    EXPECT_EQ(record.current.text(), "0.4.0");
    // The record carries the display form of the manifest's "2025-03-01T09:05:00Z"; note the hour
    // without its leading zero.
    EXPECT_EQ(record.date, "2025-03-01 9:05:00.0 +00:00:00");
    EXPECT_EQ(updater().download(record), package);
  }
  const auto manifest_requests = host->requests(kManifest);
  ASSERT_FALSE(manifest_requests.empty());
  EXPECT_EQ(manifest_requests[0].header("user-agent"), "KorvaleBroadcaster-updater/0.4.0");
  EXPECT_EQ(host->requests(kPackage).at(0).header("accept"), "application/octet-stream");
}

TEST_F(UpdaterFixture, RefusedSignaturesNameTheirFault) {
  const testkit::SigningKey other;
  // The same signature with its trusted comment changed: the global signature no longer holds.
  auto forged_comment = [&] {
    auto file = decode_base64(key.sign(package, "version:0.5.0"));
    const auto at = file.find("version:0.5.0");
    // The old and new texts are both 13 characters long, so everything behind the comment keeps
    // its place.
    file.replace(at, 13, "version:0.5.1");
    return testkit::base64(file);
  };
  struct Case {
    std::string name;
    std::string signature;
    std::string error;
  };
  // The "other version" case has a signature that verifies over the right bytes. Only the version
  // in its comment is wrong, so it reaches check_signed_version.
  const Case cases[] = {
      {"another key", other.sign(package, "version:0.5.0"),
       "the update was signed with another key (key id mismatch)"},
      {"other bytes", key.sign("another program", "version:0.5.0"),
       "the update's signature does not verify"},
      {"forged comment", forged_comment(),
       "the update signature's trusted comment does not verify"},
      {"other version", key.sign(package, "timestamp:1\tversion:0.4.9"),
       "The update was signed for version 0.4.9 but the update endpoint announced version 0.5.0. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"no version", key.sign(package, "timestamp:1\tfile:korvale"),
       "the update's signature does not name the version it was signed for (no \"version:\" in "
       "its trusted comment)"},
      {"not base64", "%%%", "the update signature is not base64 text"},
      {"not a signature", testkit::base64("hello"),
       "the update signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.5.0", c.signature);
    // found() succeeds for each of these cases because check passes the signature on unread; the
    // fault shows only in download.
    EXPECT_EQ(updater().download(found()).error(), c.error);
  }
}

TEST_F(UpdaterFixture, KeysThatDoNotReadRefuseToBuild) {
  for (const char* bad : {"", "not base64!", "aGVsbG8K"}) {
    auto c = config();
    c.pubkey = bad;
    EXPECT_FALSE(Updater::create(c)) << bad;
  }
  auto c = config();
  // Two numbers where parse_semver needs three.
  c.current_version = "0.4";
  EXPECT_EQ(Updater::create(c).error(), "the running version 0.4 is not a semantic version");
}

TEST_F(UpdaterFixture, EndpointOutcomes) {
  // Drops the five characters of ".json" and appends "2.json", giving "/broadcaster/latest2.json".
  const std::string second = std::string(kManifest.substr(0, kManifest.size() - 5)) + "2.json";
  const auto signature = key.sign(package, "version:0.5.0");
  auto both = config({host->url(kManifest), host->url(second)});

  host->on(kManifest, json_reply("", 204));
  host->on(second, json_reply(manifest("0.5.0", signature)));
  EXPECT_EQ(updater(both).check(), std::nullopt) << "204 ends the check at once";
  EXPECT_TRUE(host->requests(second).empty());

  testkit::LogCapture logs;
  host->on(kManifest, json_reply("gone", 404));
  // The 404 is logged and skipped, so this check sends the second endpoint its first request.
  auto checked = updater(both).check();
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ((*checked)->version.text(), "0.5.0");
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "update endpoint did not respond with a successful status code"));

  host->on(kManifest, json_reply("<html>", 200));
  checked = updater(both).check();
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("the update endpoint's reply is not JSON: "))
      << checked.error();
  // The one request is from the 404 step above; the reply that was not JSON added none.
  EXPECT_EQ(host->requests(second).size(), 1u) << "a 2xx that is not JSON fails at once";

  // A manifest that does not read is remembered, but a later one that reads clears it.
  host->on(kManifest, json_reply(R"({"version":"0.5.0"})"));
  EXPECT_TRUE(updater(both).check().value());
  EXPECT_TRUE(logs.contains(
      log::Level::error,
      "failed to deserialize update response: the `url` field was not set on the updater "
      "response"));
  // With no later endpoint to clear it, the remembered manifest error is what the caller gets.
  EXPECT_EQ(updater().check().error(), "the `url` field was not set on the updater response");

  // A bad status leaves no error text behind, so the general message is returned.
  host->on(kManifest, json_reply("", 404));
  EXPECT_EQ(updater().check().error(), "could not fetch a valid release JSON from the remote");
}

TEST_F(UpdaterFixture, PlatformAndVersionDecide) {
  const auto signature = key.sign(package, "version:0.5.0");
  // Without a usable entry the check fails, even for an older release.
  host->on(kManifest, json_reply(manifest("0.3.0", signature, "windows-x86_64")));
  // 0.3.0 is older than the running 0.4.0, yet the result is an error and not "no update", because
  // the platform is looked up first.
  EXPECT_EQ(updater().check().error(),
            "the update manifest has no package for this platform (linux-x86_64)");

  auto deb = config();
  deb.bundle_type = "deb";
  EXPECT_EQ(updater(deb).platform_keys(),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  host->on(kManifest, json_reply(manifest("0.5.0", signature, "linux-x86_64-deb")));
  // The entry exists only under the "-deb" key, which an updater of unknown bundle type does not
  // look for.
  EXPECT_EQ(updater().check().error(),
            "the update manifest has no package for this platform (linux-x86_64)");
  EXPECT_TRUE(updater(deb).check().value());

  // The same version, an older one, and a pre-release of the running version, which sorts below
  // it.
  for (const char* version : {"0.4.0", "0.3.9", "0.4.0-rc.1"}) {
    host->on(kManifest, json_reply(manifest(version, signature)));
    EXPECT_EQ(updater().check(), std::nullopt) << version;
  }
}

TEST_F(UpdaterFixture, DownloadLimits) {
  publish("0.5.0", key.sign(package, "version:0.5.0"));
  // The record is taken while the good replies are published; the steps below change only the
  // package route.
  const auto record = found();
  auto c = config();
  c.limits.package.max_body = 1024 * 1024;
  // Shortened from the default of 60 seconds so that the stalled case ends quickly.
  c.limits.package.stall_time = std::chrono::seconds(1);

  const auto oversized = package_reply(std::string(2 * 1024 * 1024, 'x'));
  host->on(kPackage, oversized);
  EXPECT_EQ(updater(c).download(record).error(), "download failed: reply body larger than 1 MiB");
  // No length announced: the cap holds while reading.
  host->on(kPackage, oversized, Delivery::chunked);
  EXPECT_EQ(updater(c).download(record).error(), "download failed: reply body larger than 1 MiB");

  // 64 KiB is well under the 1 MiB cap, so the size limit cannot be what ends this transfer.
  host->on(kPackage, package_reply(std::string(64 * 1024, 'x')).cut(4096), Delivery::stalled);
  EXPECT_EQ(updater(c).download(record).error(),
            "download failed: the transfer stalled (less than 1024 bytes/s for 1 s)");

  host->on(kPackage, ScriptedReply(404, "missing"));
  EXPECT_EQ(updater(c).download(record).error(), "download failed: HTTP 404 Not Found");
}

TEST_F(UpdaterFixture, ManifestBodiesAreCapped) {
  std::string big = manifest("0.5.0", key.sign(package, "version:0.5.0"));
  // Position 1 is just behind the opening brace, so the manifest stays valid JSON and only its
  // size, over 2 MiB against the default 1 MiB, can make it fail.
  big.insert(1, R"("padding":")" + std::string(2 * 1024 * 1024, 'x') + R"(",)");
  host->on(kManifest, json_reply(big));
  EXPECT_EQ(updater().check().error(), "reply body larger than 1 MiB");
}

TEST_F(UpdaterFixture, OnlyHttpsAddressesAreFetched) {
  publish("0.5.0", key.sign(package, "version:0.5.0"));
  auto record = found();
  auto strict = config();
  strict.allow_loopback_http = false;
  // The address is refused before a request is made, and the sole endpoint's error becomes the
  // result.
  EXPECT_EQ(updater(strict).check().error(), "the address is not an https address");
  EXPECT_EQ(updater(strict).download(record).error(),
            "download failed: the address is not an https address");
  // The loopback exception covers neither plain http to another host nor other schemes, even on
  // 127.0.0.1.
  for (const char* url : {"http://example.com/p", "ftp://127.0.0.1/p", "file:///bin/sh"}) {
    record.url = url;
    EXPECT_FALSE(updater().download(record)) << url;
  }
  // found() fetches only the manifest, so zero requests show that each download was refused before
  // reaching the host.
  EXPECT_EQ(host->requests(kPackage).size(), 0u);
}

TEST(UpdaterEndpoint, PlaceholdersAreFilled) {
  testkit::SigningKey key;
  UpdaterConfig c;
  // create needs at least one endpoint, but this one is not contacted: endpoint_url only builds
  // text.
  c.endpoints = {"https://h/x"};
  c.pubkey = key.public_key();
  c.current_version = "0.4.0+b";
  c.target = "linux";
  c.arch = "x86_64";
  c.bundle_type = "deb";
  c.tls = tls();
  const auto u = Updater::create(c).value();
  // The "+" of "0.4.0+b" arrives as "%2B", since a bare one could be read as a space in a query.
  EXPECT_EQ(u.endpoint_url("https://h/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}"),
            "https://h/linux/x86_64/deb/0.4.0%2Bb");
  EXPECT_EQ(u.endpoint_url("https://h/%7B%7Btarget%7D%7D?v=%7B%7Bcurrent_version%7D%7D"),
            "https://h/linux?v=0.4.0%2Bb");
}

// Expects base64 without line breaks or other foreign characters, and stops at the first "=".
std::string decode_base64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char ch : text) {
    if (ch == '=') break;
    // Each character adds six bits at the low end, and a byte is taken whenever eight are waiting.
    // For "TW" the values 19 and 22 give 19 * 64 + 22 = 1238 with 12 bits; four stay behind, and
    // 1238 >> 4 = 77 is "M".
    bits = bits << 6 | static_cast<unsigned>(kAlphabet.find(ch));
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bits already written stay in the upper part of the buffer, so the mask is needed to keep
      // just the new byte.
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

}  // namespace
}  // namespace korvale::app::updater
