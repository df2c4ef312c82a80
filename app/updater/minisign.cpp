/*
 * Reads minisign public keys and checks minisign signatures with libsodium. Both inputs are base64
 * text of a whole file whose key or signature lines are base64 again, so decoding happens twice.
 * verify_signature checks the format, then the key id, then the signature over the data, and last
 * the global signature that binds the trusted comment to it. The comment is returned only after
 * both signatures have verified, so a caller may rely on its content.
 */
#include "app/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace korvale::app::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init answers 1 when the library was already started, which is fine too; a negative result
// is a failure. The static makes the call happen once, even with several threads, and keeps a
// failure for later calls.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict standard base64: padding as required, nothing else in the text.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty()) return std::string();
  // Three bytes for each full group of four characters, and three more for a cut group: 10
  // characters get room for 9 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character without failing, so the end has
  // to be compared as well. This is what refuses a trailing line end.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The file's lines without their line ends ("\r\n" too); a last line without one counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // "a\nb" and "a\nb\n" both give two lines: after a final line end nothing is left and the loop
    // stops.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::expected<PublicKey, std::string> read_public_key(std::string_view base64_file) {
  const auto file = base64_decode(base64_file);
  if (!file) return std::unexpected("the update public key is not base64 text");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected("the update public key is not a minisign public key");
  }
  const auto line = base64_decode(lines[1]);
  // 42 bytes are the 2 of "Ed", 8 of key id and 32 of key, which keeps the copies below in range.
  if (!line || line->size() != 42 || !line->starts_with("Ed")) {
    return std::unexpected("the update public key is not a minisign Ed25519 public key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), line->data() + 2, 8);
  std::memcpy(key.key.data(), line->data() + 10, 32);
  return key;
}

std::expected<std::string, std::string> verify_signature(const PublicKey& key,
                                                         std::string_view base64_signature,
                                                         std::string_view data) {
  if (!sodium_ready()) return std::unexpected("the signature library did not start");
  const auto file = base64_decode(base64_signature);
  if (!file) return std::unexpected("the update signature is not base64 text");
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("the update signature is not a minisign signature");
  }
  const auto sig = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The global signature is the bare
  // 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return std::unexpected("the update signature is not a minisign signature");
  }
  const std::string_view algorithm(sig->data(), 2);
  if (algorithm != "ED" && algorithm != "Ed") {
    return std::unexpected("the update signature uses an unknown algorithm");
  }
  // The id only tells which key was meant and gives a clearer error; the proof is the signature
  // check that follows.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
    return std::unexpected("the update was signed with another key (key id mismatch)");
  }
  const auto* signature = bytes(*sig) + 10;
  int verified = -1;
  if (algorithm == "ED") {
    // The hash length is an input of BLAKE2b, so a shorter buffer would give a different hash and
    // not the start of this one.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, bytes(data), data.size(), key.key.data());
  }
  if (verified != 0) return std::unexpected("the update's signature does not verify");

  const auto comment = lines[2].substr(kTrusted.size());
  // The signed message is the 64 signature bytes followed directly by the comment, without its
  // prefix or line end.
  std::string signed_part(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_part += comment;
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_part), signed_part.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("the update signature's trusted comment does not verify");
  }
  return std::string(comment);
}

}  // namespace korvale::app::updater
