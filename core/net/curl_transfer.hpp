#pragma once
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include "core/net/tls_context.hpp"
#include "core/util/handle.hpp"

namespace korvale::net {

// The options every libcurl transfer of ours sets: failures described into `error` (a buffer of
// CURL_ERROR_SIZE that outlives the transfer), no signals, the user agent, HTTP and HTTPS only,
// no redirects, TLS 1.2 or later trusting the roots of `tls` alone (never libcurl's own bundle).
// `tls` must outlive the transfer.
void set_transfer_basics(CURL* c, const TlsConfig& tls, const std::string& user_agent, char* error);

// A failed transfer's text: its error buffer when libcurl wrote one, else the code's text.
std::string transfer_error(CURLcode rc, const char* error);

// A request's header lines for CURLOPT_HTTPHEADER, freed with the list.
class HeaderList {
 public:
  // False when libcurl could not take the line (the list stays as it was).
  bool add(const std::string& line);
  curl_slist* get() const { return list_.get(); }

 private:
  util::Handle<curl_slist, curl_slist_free_all> list_;
};

// What one transfer receives, and the rules it receives by: the body gathered up to max_body (a
// body announced longer is refused at the end of the head, before a byte of it arrives, unless
// the reply is a redirect, whose body is not wanted; one within the cap gets its room at once, so
// a large body is never copied while it grows); the end of the reply's head noted (an interim
// 1xx head is not the reply); with send_once, a request that libcurl would send a second time
// (a reused connection closed before the reply, and the server may have acted on the first) is
// refused instead. The thread that runs the transfer.
struct Exchange {
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  bool send_once = false;

  std::string body;
  bool too_large = false;
  bool head_done = false;
  bool resend_refused = false;
  int sent = 0;            // times libcurl was about to send the request
  CURL* handle = nullptr;  // set by receive_into
};

// Points the transfer's body, header and before-request callbacks at `ex`, which must outlive
// the transfer.
void receive_into(CURL* c, Exchange& ex);

// One step of a redirect chain as it came back: the reply's status, its whole body or why it could
// not be read, where a redirect points and the reply's "Retry-After" as sent.
struct Received {
  std::uint16_t status = 0;
  std::expected<std::string, std::string> body;
  std::optional<std::string> location;
  std::optional<std::string> retry_after;
};

// What the transfer performed with `ex` brought (`rc` its result, `error` its error buffer): the
// step once the reply's head arrived, else the failure's text.
std::expected<Received, std::string> received(CURL* c, CURLcode rc, Exchange& ex,
                                              const char* error);

// 301, 302, 303, 307 and 308: the statuses whose Location a client may follow.
bool is_redirect(long status);

// "reply body larger than 4 MiB", or in bytes when the cap is no whole number of MiB.
std::string too_large_text(std::size_t max_body);

}  // namespace korvale::net
