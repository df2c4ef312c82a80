#pragma once
#include <string>

#include "core/net/io_error.hpp"

namespace korvale::net {

// The earliest error on this thread's TLS library error queue as a short description
// ("wrong version number"); empties the queue. "unknown TLS error" when the queue is empty.
std::string take_openssl_error();

// The class of a TLS library error code (ERR_peek_error's value).
TlsFailure classify_openssl_error(unsigned long code);

}  // namespace korvale::net
