/*
 * Sends a stream's title to an Icecast or Shoutcast server with a single HTTP GET. push_title
 * turns the push into a request, hands it to the MetadataHttp interface and reduces the reply to
 * success or an error text. The libcurl implementation opens a new handle for each request and
 * shares only constant settings between calls. Request addresses can carry the password, so they
 * are cut out of error texts on the way back.
 */
#include "core/engine/metadata_client.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

#include "core/icecast/metadata_url.hpp"
#include "core/net/curl_transfer.hpp"
#include "core/util/text.hpp"

namespace korvale::engine {
namespace {

// What on_body collects during one transfer. The flag tells a stop at the size limit apart from
// other transfer errors.
struct Body {
  std::string bytes;
  bool too_large = false;
};

// libcurl calls this for each piece of the body and treats a return value other than the piece's
// length as an error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t len = size * count;
  // Tested before appending, so the stored bytes never exceed the limit. With a limit of 64 KiB
  // (65536) and 65000 bytes held, a piece of 536 still fits and one of 537 ends the transfer.
  if (body->bytes.size() + len > kMaxMetadataBody) {
    body->too_large = true;
    return 0;  // ends the transfer
  }
  body->bytes.append(data, len);
  return len;
}

// libcurl makes its own OpenSSL context; it gets the roots and rules of ours.
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

class CurlMetadataHttp final : public MetadataHttp {
 public:
  CurlMetadataHttp(std::string user_agent, std::shared_ptr<const net::TlsConfig> tls,
                   std::chrono::milliseconds connect)
      : user_agent_(std::move(user_agent)), tls_(std::move(tls)), connect_(connect) {}

  // Fails as a whole only if no status arrived. After that, trouble with the body is stored in the
  // reply's body, and the caller can still judge the status.
  std::expected<MetadataReply, std::string> get(const MetadataRequest& request) override {
    const std::string& agent = request.user_agent ? *request.user_agent : user_agent_;
    // Checked for each request because a request may bring its own agent, which make_metadata_http
    // has not seen.
    if (!util::fits_header(agent)) return std::unexpected("user agent holds control characters");
    std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (!handle) return std::unexpected("cannot create a transfer");
    CURL* c = handle.get();
    Body body;
    char error[CURL_ERROR_SIZE] = {};
    net::set_transfer_basics(c, *tls_, agent, error);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (request.basic_auth) {
      curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c, CURLOPT_USERNAME, request.basic_auth->username.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, request.basic_auth->password.c_str());
    }

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // The status stays 0 when no response came, for example after a refused connection.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    auto failure = [&] { return util::without(net::transfer_error(rc, error), request.url); };
    if (status == 0) return std::unexpected(failure());
    MetadataReply reply{static_cast<std::uint16_t>(status), std::move(body.bytes)};
    // Has to come before the test of rc: stopping in on_body also makes the transfer fail, and the
    // general message would hide the real cause.
    if (body.too_large) {
      reply.body = std::unexpected("reply body larger than 64 KiB");
    } else if (rc != CURLE_OK) {
      reply.body = std::unexpected("error reading reply body: " + failure());
    }
    return reply;
  }

 private:
  const std::string user_agent_;
  const std::shared_ptr<const net::TlsConfig> tls_;
  const std::chrono::milliseconds connect_;
};

// Icecast gets the login as basic authentication, and Shoutcast gets the password inside the
// address. Only Shoutcast 2 has a stream id; otherwise sid stays empty.
MetadataRequest request_of(const MetadataPush& push, std::chrono::milliseconds timeout) {
  MetadataRequest request;
  request.timeout = timeout;
  if (std::holds_alternative<icecast::Icecast>(push.dialect)) {
    request.url = icecast::metadata_url(push.host, push.port, push.tls, push.mount, push.title);
    if (push.charset) request.url += "&charset=UTF-8";
    request.basic_auth = MetadataRequest::BasicAuth{push.username, push.password};
    return request;
  }
  std::optional<std::uint32_t> sid;
  if (const auto* v2 = std::get_if<icecast::Shoutcast2>(&push.dialect)) sid = v2->sid;
  // The password travels in the address, so the request has no login of its own.
  request.url = icecast::shoutcast_metadata_url(push.host, push.port, push.tls, sid, push.password,
                                                push.title);
  // Takes precedence over the client's own agent in get().
  request.user_agent = std::string(kShoutcastAgent);
  return request;
}

}  // namespace

std::expected<void, std::string> push_title(MetadataHttp& http, const MetadataPush& push,
                                            std::chrono::milliseconds timeout) {
  // Kept in a variable because its address is needed again to clean the error text.
  const MetadataRequest request = request_of(push, timeout);
  auto reply = http.get(request);
  if (!reply) {
    // The client keeps the address out of its text; the password is taken out here as well,
    // whatever form of the address a library message might quote.
    std::string text = util::without(std::move(reply.error()), request.url);
    if (!push.password.empty()) text = util::without(std::move(text), push.password);
    return std::unexpected(fmt::format("metadata update: {}", text));
  }
  // Judged by the status alone: 204 passes, 302 and 404 fail.
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(fmt::format("metadata update: HTTP {}", reply->status));
  }
  // Shoutcast answers a refused update with 200 and this in its body.
  if (reply->body && util::to_valid_utf8(*reply->body).contains("<return>0</return>")) {
    return std::unexpected(std::string("metadata update refused by the server"));
  }
  return {};
}

std::expected<std::shared_ptr<MetadataHttp>, std::string> make_metadata_http(
    std::string user_agent, std::shared_ptr<const net::TlsConfig> tls,
    std::chrono::milliseconds connect) {
  // A local static is initialised once, even with several threads calling, and before the first
  // handle is made. A failure is remembered and returned by later calls too.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) {
    return std::unexpected("http client: " + std::string(curl_easy_strerror(global)));
  }
  // get() dereferences the configuration without a test, so a null pointer has to be turned away
  // here.
  if (!tls) return std::unexpected("http client: no TLS configuration");
  if (!util::fits_header(user_agent)) {
    return std::unexpected("http client: user agent holds control characters");
  }
  return std::make_shared<CurlMetadataHttp>(std::move(user_agent), std::move(tls), connect);
}

}  // namespace korvale::engine
