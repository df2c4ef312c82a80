/*
 * Sets up a libcurl transfer, gathers its reply and turns the result into a status with a body, or
 * into an error text. set_transfer_basics and receive_into come before the transfer is performed;
 * while it runs, the callbacks record in the Exchange what arrived and why they stopped it.
 * received then reads those flags before libcurl's result code, which shows a stop by a callback
 * only as a general failure. Redirects are reported, not followed.
 */
#include "core/net/curl_transfer.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <string_view>
#include <utility>

namespace korvale::net {
namespace {

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  static_cast<const TlsConfig*>(user)->apply_to(static_cast<SSL_CTX*>(ssl_ctx));
  return CURLE_OK;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * count;
  // The body never outgrows max_body, so the subtraction cannot wrap, while a sum could overflow
  // with an unlimited cap. With a cap of 10 and 7 bytes held, a piece of 4 is refused because only
  // 3 fit.
  if (len > ex->max_body - ex->body.size()) {
    ex->too_large = true;
    return 0;  // ends the transfer
  }
  ex->body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * count;
  const std::string_view line(data, len);
  if (line != "\r\n" && line != "\n") return len;
  long status = 0;
  curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return len;
  ex->head_done = true;
  curl_off_t announced = -1;
  curl_easy_getinfo(ex->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  // No length was announced, as with a chunked reply: on_body alone keeps the cap.
  if (announced < 0) return len;
  if (static_cast<std::uint64_t>(announced) > ex->max_body) {
    // Returning 0 would end the transfer. A redirect goes on, and if on_body then hits the cap
    // only the body fails; status and location still reach the caller.
    if (is_redirect(status)) return len;
    ex->too_large = true;
    return 0;
  }
  ex->body.reserve(static_cast<std::size_t>(announced));
  return len;
}

int before_request(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  if (++ex->sent > 1 && ex->send_once) {
    ex->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// The reply's own header (not one of an interim 1xx head), the first when it came twice.
std::optional<std::string> reply_header(CURL* c, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(c, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) {
    return std::nullopt;
  }
  return std::string(header->value);
}

}  // namespace

void set_transfer_basics(CURL* c, const TlsConfig& tls, const std::string& user_agent,
                         char* error) {
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Clears libcurl's default bundle and directory, so that the roots come from on_ssl_ctx.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<TlsConfig*>(&tls));
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HeaderList::add(const std::string& line) {
  curl_slist* head = curl_slist_append(list_.get(), line.c_str());
  if (!head) return false;
  (void)list_.release();  // the appended list starts with the same node
  // Without the release, this reset would free the nodes that head still leads to.
  list_.reset(head);
  return true;
}

void receive_into(CURL* c, Exchange& ex) {
  ex.handle = c;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, before_request);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &ex);
}

std::expected<Received, std::string> received(CURL* c, CURLcode rc, Exchange& ex,
                                              const char* error) {
  if (ex.resend_refused) {
    return std::unexpected(
        "the connection closed before the reply (the request is not sent again)");
  }
  if (!ex.head_done) {
    // libcurl counts a connection that closes after part of the head as a finished transfer.
    if (rc == CURLE_OK)
      return std::unexpected("the connection closed in the middle of the reply head");
    return std::unexpected(transfer_error(rc, error));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  Received got{static_cast<std::uint16_t>(status), std::move(ex.body), std::nullopt,
               reply_header(c, "Retry-After")};
  // Tested before rc: when a callback returns 0 libcurl reports a write error, which would hide
  // the real reason.
  if (ex.too_large) {
    got.body = std::unexpected(too_large_text(ex.max_body));
  } else if (rc != CURLE_OK) {
    got.body = std::unexpected("error reading reply body: " + transfer_error(rc, error));
  }
  char* location = nullptr;
  // libcurl gives the absolute address it would have followed, so a relative Location is already
  // resolved. The text belongs to the handle and is copied here.
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    got.location = location;
  }
  return got;
}

std::string too_large_text(std::size_t max_body) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // 4194304 gives 4 MiB; 1500000 is no whole number of MiB and is given in bytes.
  if (max_body % kMiB == 0) return fmt::format("reply body larger than {} MiB", max_body / kMiB);
  return fmt::format("reply body larger than {} bytes", max_body);
}

std::string transfer_error(CURLcode rc, const char* error) {
  // Needs a buffer whose first byte is zero until libcurl writes a text, hence the zeroed arrays
  // of the callers.
  return error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc);
}

}  // namespace korvale::net
