/*
 * Turns OpenSSL's numeric error codes into a short text for messages and a TlsFailure class for
 * decisions. Taking the text empties the thread's error queue, so a caller that wants both has to
 * peek at the code first.
 */
#include "core/net/openssl_error.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>

namespace korvale::net {

std::string take_openssl_error() {
  // This takes the earliest entry; the rest are then dropped so that a later operation on this
  // thread is not blamed for them.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  // There is no reason string for a code the library does not know; the fallback then formats the
  // numeric code, cut to the buffer if needed.
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

TlsFailure classify_openssl_error(unsigned long code) {
  // Reason numbers are unique only within one library, so the lists below hold only for codes of
  // the SSL part.
  if (ERR_GET_LIB(code) != ERR_LIB_SSL) return TlsFailure::other;
  const int reason = ERR_GET_REASON(code);
  // What a record layer reports when the peer's bytes are not TLS records at all.
  static constexpr std::array kNotTls = {SSL_R_WRONG_VERSION_NUMBER,
                                         SSL_R_UNKNOWN_PROTOCOL,
                                         SSL_R_PACKET_LENGTH_TOO_LONG,
                                         SSL_R_RECORD_LENGTH_MISMATCH,
                                         SSL_R_HTTP_REQUEST,
                                         SSL_R_HTTPS_PROXY_REQUEST,
                                         SSL_R_BAD_RECORD_TYPE,
                                         SSL_R_UNEXPECTED_RECORD,
                                         SSL_R_BAD_PACKET_LENGTH,
                                         SSL_R_LENGTH_MISMATCH,
                                         SSL_R_ENCRYPTED_LENGTH_TOO_LONG,
                                         SSL_R_WRONG_SSL_VERSION,
                                         SSL_R_BAD_PACKET,
                                         SSL_R_RECORD_TOO_SMALL};
  static constexpr std::array kIncompatible = {SSL_R_UNSUPPORTED_PROTOCOL,
                                               SSL_R_NO_PROTOCOLS_AVAILABLE,
                                               SSL_R_NO_SHARED_CIPHER,
                                               SSL_R_WRONG_CIPHER_RETURNED,
                                               SSL_R_NO_SUITABLE_KEY_SHARE,
                                               SSL_R_BAD_KEY_SHARE,
                                               SSL_R_WRONG_CURVE,
                                               SSL_R_NO_SHARED_SIGNATURE_ALGORITHMS,
                                               SSL_R_NO_SHARED_GROUPS,
                                               SSL_R_UNSUPPORTED_ELLIPTIC_CURVE,
                                               SSL_R_VERSION_TOO_LOW,
                                               SSL_R_VERSION_TOO_HIGH,
                                               SSL_R_MISSING_SIGALGS_EXTENSION};
  static constexpr std::array kNoCertificate = {SSL_R_NO_CERTIFICATES_RETURNED,
                                                SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE};
  const auto in = [reason](const auto& list) {
    return std::find(list.begin(), list.end(), reason) != list.end();
  };
  if (in(kNotTls)) return TlsFailure::not_tls;
  // OpenSSL reports a received alert as 1000 plus its one-byte number. A protocol_version alert,
  // 70, arrives as 1070 and is classed as an alert, not as incompatible.
  if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
    return TlsFailure::alert;
  }
  // An untrusted issuer, an expired certificate and a wrong name all end in this one reason when
  // verification fails.
  if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) return TlsFailure::bad_certificate;
  if (in(kIncompatible)) return TlsFailure::incompatible;
  if (in(kNoCertificate)) return TlsFailure::no_certificate;
  return TlsFailure::other;
}

}  // namespace korvale::net
