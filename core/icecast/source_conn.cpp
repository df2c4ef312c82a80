/*
 * Gives plain TCP and TLS connections one byte-stream interface by checking on each call which
 * form the variant holds. Both write_all() forms end in write(), and close() is abort() with a TLS
 * close notification sent first. After either of these the variant holds only a TcpStream built
 * from -1, so the object is finished for I/O.
 */
#include "core/icecast/source_conn.hpp"

#include <cerrno>

namespace korvale::icecast {

std::expected<std::size_t, net::IoError> SourceConn::read(std::span<std::uint8_t> buffer) {
  if (auto* tls = std::get_if<std::unique_ptr<net::TlsStream>>(&stream_))
    return (*tls)->read(buffer);
  return std::get<net::TcpStream>(stream_).read(buffer);
}

std::expected<std::size_t, net::IoError> SourceConn::write(std::span<const std::uint8_t> bytes) {
  if (auto* tls = std::get_if<std::unique_ptr<net::TlsStream>>(&stream_))
    return (*tls)->write(bytes);
  return std::get<net::TcpStream>(stream_).write(bytes);
}

std::expected<void, net::IoError> SourceConn::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto written = write(bytes);
    if (!written) {
      // The same bytes are offered again, since `bytes` moves on only after a successful write.
      if (written.error().interrupted()) continue;
      return std::unexpected(written.error());
    }
    // Without this, a stream that keeps accepting nothing would hold the loop forever.
    if (*written == 0) return std::unexpected(net::IoError{0, "failed to write whole buffer", {}});
    bytes = bytes.subspan(*written);
  }
  return {};
}

std::expected<void, net::IoError> SourceConn::write_all(std::string_view text) {
  return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Neither form keeps written bytes back: the TLS form writes its records out in write().
std::expected<void, net::IoError> SourceConn::flush() { return {}; }

net::TcpStream& SourceConn::tcp() {
  if (auto* tls = std::get_if<std::unique_ptr<net::TlsStream>>(&stream_)) return (*tls)->tcp();
  return std::get<net::TcpStream>(stream_);
}

void SourceConn::close() && {
  if (auto* tls = std::get_if<std::unique_ptr<net::TlsStream>>(&stream_)) (*tls)->close_notify();
  std::move(*this).abort();
}

void SourceConn::abort() && {
  // tcp() refers into `stream_`, so the shutdown must come before the assignment destroys the old
  // stream.
  tcp().shutdown();
  stream_ = net::TcpStream(-1);
}

}  // namespace korvale::icecast
