#pragma once
#include <openssl/types.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace korvale::net {

enum class PemMode {
  strict,   // a section that cannot be decoded ends the walk with the decoder's description
  lenient,  // such a section is skipped
};

// Walks the PEM sections of a text in order and hands every certificate section, decoded, to
// `add`; sections of other types are skipped. The first refusal of `add` ends the walk with its
// text. Yields the number of certificates added.
std::expected<std::size_t, std::string> for_each_pem_certificate(
    std::string_view pem, PemMode mode,
    const std::function<std::expected<void, std::string>(X509*)>& add);

}  // namespace korvale::net
