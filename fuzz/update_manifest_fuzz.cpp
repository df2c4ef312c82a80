// Any bytes as what the update host serves, by the first byte: the manifest, a package's
// minisign signature file, an announced version and a trusted comment (signed here, so that the
// version rule behind the signature is reached), a version, a publication date, the public key of
// the build. Readers fail with one clean line that never names a planted password; what they accept
// reads back the same.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "app/updater/manifest.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/pub_date.hpp"
#include "app/updater/semver.hpp"
#include "app/updater/updater.hpp"
#include "core/json/parse.hpp"
#include "core/net/url_parts.hpp"
#include "fuzz/text_checks.hpp"

using namespace korvale;
using namespace korvale::app::updater;

namespace {

// The seeds' package addresses carry this in their user info.
constexpr std::string_view kPassword = "S3cr3tPw";
// Error texts quote outside text only cut short: the longest, the version check's, quotes two
// versions of at most 100 characters in 165 of its own.
constexpr std::size_t kMaxError = 400;
constexpr std::string_view kPackage = "package bytes";

// A key of the run's own, from a fixed seed, so that the seeds can hold signatures it verifies.
struct SigningKey {
  SigningKey() {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(0x5a);
    crypto_sign_seed_keypair(key.key.data(), secret.data(), seed.data());
    std::memcpy(key.key_id.data(), "fuzz-key", key.key_id.size());
  }

  // A minisign signature file of the package with this trusted comment, base64.
  std::string signature_file(std::string_view comment) const {
    std::string sig = "ED";
    sig.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(kPackage.data()),
                       kPackage.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, secret.data());
    sig.append(reinterpret_cast<const char*>(signature), sizeof signature);
    std::string signed_part(reinterpret_cast<const char*>(signature), sizeof signature);
    signed_part += comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr,
                         reinterpret_cast<const unsigned char*>(signed_part.data()),
                         signed_part.size(), secret.data());
    const std::string file = "untrusted comment: fuzz\n" + base64(sig) +
                             "\ntrusted comment: " + std::string(comment) + "\n" +
                             base64({reinterpret_cast<const char*>(global), sizeof global}) + "\n";
    return base64(file);
  }

  static std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
  }

  PublicKey key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
};

const SigningKey& signing_key() {
  static const SigningKey key;
  return key;
}

void expect_error(const std::string& error) {
  fuzz::expect_none_of(error, {kPassword});
  fuzz::expect_line(error, kMaxError);
}

void expect_version_reads_back(const SemVer& version) {
  const auto again = parse_semver(version.text());
  fuzz::require(again && *again == version && (*again <=> version) == 0);
}

// Whether a platform's key holds the planted password: a key that does not read is quoted, cut
// short, by design, so that is no place for a password.
bool a_platform_key_holds_the_password(const json::Value& doc) {
  const json::Value* platforms = doc.find("platforms");
  if (platforms == nullptr) return false;
  for (const auto& [key, value] : platforms->object) {
    if (fuzz::holds_any(key, {kPassword})) return true;
  }
  return false;
}

void manifest(std::string_view text) {
  const auto doc = json::parse(text);
  if (!doc) return;
  const auto read = read_manifest(*doc);
  if (!read) {
    if (!a_platform_key_holds_the_password(*doc)) fuzz::expect_none_of(read.error(), {kPassword});
    return fuzz::expect_line(read.error(), kMaxError);
  }
  expect_version_reads_back(read->version);
  if (read->date) fuzz::expect_line(*read->date, 64);
  static const std::string kKeys[] = {"linux-x86_64-deb", "linux-x86_64"};
  const auto entry = select_platform(*read, kKeys);
  if (!entry) return expect_error(entry.error());
  fuzz::require(net::url_parts(entry->url).has_value());
}

void signature(std::string_view file) {
  const auto comment = verify_signature(signing_key().key, file, kPackage);
  if (!comment) expect_error(comment.error());
}

// The announced version, a line break, the trusted comment. The comment is the maker's own text:
// its version is quoted, cut short, when it is not the announced one.
void trusted_comment(std::string_view text) {
  const auto nl = text.find('\n');
  if (nl == std::string_view::npos) return;
  const auto announced = parse_semver(text.substr(0, nl));
  if (!announced) return;
  const auto comment = text.substr(nl + 1);
  const auto& key = signing_key();
  const auto verified = verify_signature(key.key, key.signature_file(comment), kPackage);
  // A comment is one line of the file: a line break in it cannot verify.
  if (comment.find('\n') != std::string_view::npos || comment.ends_with('\r')) {
    fuzz::require(!verified);
    return;
  }
  fuzz::require(verified && *verified == comment);
  if (auto checked = check_signed_version(*verified, *announced); !checked) {
    fuzz::expect_line(checked.error(), kMaxError);
  }
}

void version(std::string_view text) {
  const auto read = parse_semver(text);
  if (!read) return;
  expect_version_reads_back(*read);
  static const SemVer kRunning = *parse_semver("0.4.0");
  const auto order = *read <=> kRunning;
  fuzz::require((kRunning <=> *read) == (0 <=> order));
  fuzz::require((order == 0) == (*read == kRunning));
}

void pub_date(std::string_view text) {
  if (const auto shown = display_pub_date(text)) fuzz::expect_line(*shown, 64);
}

void public_key(std::string_view text) {
  if (const auto key = read_public_key(text); !key) expect_error(key.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      manifest(text);
      break;
    case 1:
      signature(text);
      break;
    case 2:
      trusted_comment(text);
      break;
    case 3:
      version(text);
      break;
    case 4:
      pub_date(text);
      break;
    default:
      public_key(text);
      break;
  }
  return 0;
}
