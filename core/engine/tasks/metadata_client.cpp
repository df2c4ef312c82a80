#include "core/engine/tasks/metadata_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>

#include "core/icecast/metadata_url.hpp"
#include "core/net/http_get.hpp"
#include "core/util/text.hpp"

namespace korvale::engine {
namespace {

class NetMetadataHttp final : public MetadataHttp {
 public:
  NetMetadataHttp(std::string user_agent, std::shared_ptr<const net::TlsConfig> tls,
                  std::chrono::milliseconds connect)
      : user_agent_(std::move(user_agent)), tls_(std::move(tls)), connect_(connect) {}

  std::expected<MetadataReply, std::string> get(const MetadataRequest& request) override {
    const std::string& agent = request.user_agent ? *request.user_agent : user_agent_;
    if (!util::fits_header(agent)) return std::unexpected("user agent holds control characters");
    net::HttpGet get{.url = request.url,
                     .user_agent = agent,
                     .basic_auth = std::nullopt,
                     .connect = connect_,
                     .timeout = request.timeout,
                     .max_body = kMaxMetadataBody};
    if (request.basic_auth) {
      get.basic_auth =
          net::HttpGet::BasicAuth{request.basic_auth->username, request.basic_auth->password};
    }
    auto reply = net::http_get(get, *tls_);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return MetadataReply{reply->status, std::move(reply->body)};
  }

 private:
  const std::string user_agent_;
  const std::shared_ptr<const net::TlsConfig> tls_;
  const std::chrono::milliseconds connect_;
};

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
  request.user_agent = std::string(kShoutcastAgent);
  return request;
}

}  // namespace

std::expected<void, std::string> push_title(MetadataHttp& http, const MetadataPush& push,
                                            std::chrono::milliseconds timeout) {
  const MetadataRequest request = request_of(push, timeout);
  auto reply = http.get(request);
  if (!reply) {
    // The client keeps the address out of its text; the password is taken out here as well,
    // whatever form of the address a library message might quote.
    std::string text = util::without(std::move(reply.error()), request.url);
    if (!push.password.empty()) text = util::without(std::move(text), push.password);
    return std::unexpected(fmt::format("metadata update: {}", text));
  }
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
  if (auto ready = net::init_http_get(); !ready) {
    return std::unexpected("http client: " + ready.error());
  }
  if (!tls) return std::unexpected("http client: no TLS configuration");
  if (!util::fits_header(user_agent)) {
    return std::unexpected("http client: user agent holds control characters");
  }
  return std::make_shared<NetMetadataHttp>(std::move(user_agent), std::move(tls), connect);
}

}  // namespace korvale::engine
