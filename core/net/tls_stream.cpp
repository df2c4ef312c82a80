/*
 * Runs a TLS client session over a connected TCP stream. OpenSSL reaches the socket through a
 * custom BIO, whose callbacks leave the errno of a failed call in a state object owned by the
 * stream. Each operation clears that errno and the thread's error queue, calls the library, and on
 * failure combines both with the library's verdict into one IoError. A caller creates the stream,
 * repeats the handshake while it is pending, and then reads and writes.
 */
#include "core/net/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <cerrno>

#include "core/net/openssl_error.hpp"

namespace korvale::net {

namespace {

using State = TlsStream::SocketState;

State& state_of(BIO* bio) { return *static_cast<State*>(BIO_get_data(bio)); }

// Saves errno first, before a library call can overwrite it. Only EAGAIN, EWOULDBLOCK and EINTR
// are marked as retryable; the callers add the direction, from which SSL_get_error derives "want
// read" or "want write".
void note_failure(BIO* bio, State& s) {
  s.last_errno = errno;
  BIO_clear_retry_flags(bio);
  if (s.last_errno == EAGAIN || s.last_errno == EWOULDBLOCK || s.last_errno == EINTR) {
    BIO_set_flags(bio, BIO_FLAGS_SHOULD_RETRY);
  }
}

int bio_write(BIO* bio, const char* data, int length) {
  State& s = state_of(bio);
  const ssize_t n = ::send(s.fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  if (n < 0) {
    note_failure(bio, s);
    if (BIO_should_retry(bio)) BIO_set_flags(bio, BIO_FLAGS_WRITE);
    return -1;
  }
  BIO_clear_retry_flags(bio);
  return static_cast<int>(n);
}

// A result of 0, the end of the stream, is passed on without a retry flag and leaves last_errno at
// 0. TlsStream::read uses that to tell it from a socket error.
int bio_read(BIO* bio, char* data, int length) {
  State& s = state_of(bio);
  const ssize_t n = ::recv(s.fd, data, static_cast<std::size_t>(length), 0);
  if (n < 0) {
    note_failure(bio, s);
    if (BIO_should_retry(bio)) BIO_set_flags(bio, BIO_FLAGS_READ);
    return -1;
  }
  BIO_clear_retry_flags(bio);
  return static_cast<int>(n);
}

// Flush has to report success, because the library flushes during the handshake and takes 0 as a
// failure.
long bio_ctrl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;  // nothing is buffered here
}

// The library's own socket layer writes without MSG_NOSIGNAL; this one never raises SIGPIPE.
BIO_METHOD* socket_method() {
  // Built once, on first use, and kept for the life of the process. The initialisation of a static
  // local is thread-safe, and each further build would use up another BIO type index.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvale socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    return m;
  }();
  return method;
}

bool is_dns_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Drops one trailing dot, then checks each label: 1 to 63 characters, with no hyphen at either
// end.
std::expected<void, std::string> check_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return std::unexpected("invalid dns name");
  std::size_t start = 0;
  // The bound includes the size itself so that an empty last label is seen: "a.." loses one dot
  // and becomes "a.", whose second label starts at 2, the size, and is refused as empty.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return std::unexpected("invalid dns name");
    }
    for (char c : label) {
      if (!is_dns_label_char(c)) return std::unexpected("invalid dns name");
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

std::expected<ServerName, std::string> parse_server_name(std::string_view host) {
  if (SocketAddress::parse(host, 0)) return ServerName{std::string(host), true};
  if (auto ok = check_dns_name(host); !ok) return std::unexpected(ok.error());
  return ServerName{std::string(host), false};
}

// Only prepares the session; nothing is sent until the handshake.
std::expected<std::unique_ptr<TlsStream>, std::string> TlsStream::create(TcpStream tcp,
                                                                         const TlsConfig& config,
                                                                         const ServerName& name) {
  std::unique_ptr<TlsStream> stream(new TlsStream(std::move(tcp)));
  stream->socket_.fd = stream->tcp_.fd();
  ERR_clear_error();
  stream->ssl_.reset(SSL_new(config.ssl_ctx()));
  if (!stream->ssl_) return std::unexpected(take_openssl_error());
  SSL* ssl = stream->ssl_.get();
  BIO* bio = BIO_new(socket_method());
  if (bio == nullptr) return std::unexpected(take_openssl_error());
  // The BIO keeps this raw pointer, so the state must stay where it is. That is why the stream
  // lives on the heap and is handed out by unique_ptr.
  BIO_set_data(bio, &stream->socket_);
  BIO_set_init(bio, 1);
  // The session takes over the BIO, used here for both directions, and frees it with itself.
  SSL_set_bio(ssl, bio, bio);
  bool named = false;
  // An address is matched against the certificate's IP entries and is not sent as server name
  // indication, which carries host names only. A DNS name is both verified and sent.
  if (name.is_ip) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.text.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set1_host(ssl, name.text.c_str()) == 1 &&
            SSL_set_tlsext_host_name(ssl, name.text.c_str()) == 1;
  }
  if (!named) return std::unexpected(take_openssl_error());
  return stream;
}

// Must directly follow the failed call, since it reads that call's errno and error queue. A saved
// errno takes precedence for the retryable and system call kinds; other errors are described from
// the queue.
IoError TlsStream::failure(int ret) {
  const int kind = SSL_get_error(ssl_.get(), ret);
  switch (kind) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      ERR_clear_error();
      return IoError::from_errno(socket_.last_errno != 0 ? socket_.last_errno : EAGAIN);
    case SSL_ERROR_SYSCALL:
      if (socket_.last_errno != 0) {
        ERR_clear_error();
        return IoError::from_errno(socket_.last_errno);
      }
      if (ERR_peek_error() == 0) return IoError{0, "unexpected end of file", std::nullopt};
      break;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return IoError{0, "unexpected end of file", std::nullopt};
    default:
      break;
  }
  // Peeked at for the classification before the next call takes the error's text from the queue.
  const unsigned long code = ERR_peek_error();
  const TlsFailure tls = classify_openssl_error(code);
  std::string text = take_openssl_error();
  if (tls == TlsFailure::bad_certificate) {
    text = fmt::format("{}: {}", text,
                       X509_verify_cert_error_string(SSL_get_verify_result(ssl_.get())));
  }
  return IoError{0, std::move(text), tls};
}

// An interrupted call is repeated at once. An expired socket limit gives pending instead of an
// error, and calling again resumes the handshake where it stopped, since the session keeps its
// state.
std::expected<TlsStream::Progress, IoError> TlsStream::handshake() {
  for (;;) {
    ERR_clear_error();
    socket_.last_errno = 0;
    const int ret = SSL_connect(ssl_.get());
    if (ret == 1) return Progress::done;
    IoError error = failure(ret);
    if (error.interrupted()) continue;
    if (error.timed_out()) return Progress::pending;
    return std::unexpected(std::move(error));
  }
}

std::expected<std::size_t, IoError> TlsStream::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    ERR_clear_error();
    socket_.last_errno = 0;
    std::size_t got = 0;
    const int ret = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got);
    if (ret == 1) return got;
    const int kind = SSL_get_error(ssl_.get(), ret);
    // The peer's end can show up as a close notification or as a system call error with neither an
    // errno nor a queued error. Both are returned as 0, as TcpStream::read does; failure would
    // turn them into errors.
    if (kind == SSL_ERROR_ZERO_RETURN ||
        (kind == SSL_ERROR_SYSCALL && socket_.last_errno == 0 && ERR_peek_error() == 0)) {
      ERR_clear_error();
      return 0;
    }
    IoError error = failure(ret);
    if (error.interrupted()) continue;
    return std::unexpected(std::move(error));
  }
}

// Partial writes are not enabled on the context, so success means that all the bytes were taken.
// After a timeout the caller must repeat the write with the same bytes, though they may have moved
// in memory.
std::expected<std::size_t, IoError> TlsStream::write(std::span<const std::uint8_t> bytes) {
  for (;;) {
    ERR_clear_error();
    socket_.last_errno = 0;
    std::size_t written = 0;
    const int ret = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
    if (ret == 1) return written;
    IoError error = failure(ret);
    if (error.interrupted()) continue;
    return std::unexpected(std::move(error));
  }
}

// Makes one attempt to send the closing alert and does not wait for the peer's. The final clearing
// keeps a failure here from being blamed on the thread's next TLS call.
void TlsStream::close_notify() {
  ERR_clear_error();
  socket_.last_errno = 0;
  (void)SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

}  // namespace korvale::net
