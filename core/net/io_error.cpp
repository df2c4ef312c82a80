#include "core/net/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace korvale::net {

IoError IoError::from_errno(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return IoError{code, text, std::nullopt};
}

bool IoError::timed_out() const {
  return !tls && (code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT);
}

bool IoError::interrupted() const { return !tls && code == EINTR; }

}  // namespace korvale::net
