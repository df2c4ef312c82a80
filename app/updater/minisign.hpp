#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvale::app::updater {

// A minisign public key: the key line's "Ed", key id and Ed25519 key.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The public key from the base64 text of a minisign public-key file (a comment line, then the
// key line). Pure; errors say what is wrong, never the key.
std::expected<PublicKey, std::string> read_public_key(std::string_view base64_file);

// Verifies the base64 text of a minisign signature file over `data` with `key`: the key id
// must match, the signature ("ED" over the BLAKE2b-512 of the data, or legacy "Ed" over the
// data itself) must verify, and so must the global signature over it and the trusted comment.
// Answers the trusted comment. Reads `data` in place. Pure; any thread.
std::expected<std::string, std::string> verify_signature(const PublicKey& key,
                                                         std::string_view base64_signature,
                                                         std::string_view data);

}  // namespace korvale::app::updater
