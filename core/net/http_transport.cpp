#include "core/net/http_transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/curl_transfer.hpp"
#include "core/net/url_parts.hpp"
#include "core/util/handle.hpp"
#include "core/util/mutex.hpp"
#include "core/util/text.hpp"
#include "core/util/thread.hpp"

namespace korvale::net {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The connections, resolved names and TLS sessions of one client. libcurl does not support
// one connection cache shared by transfers on concurrent threads, so the connections live in
// idle transfer handles: a call leases one (its connections come with it) and hands it back.
// Names and TLS sessions are shared through the libcurl share, which calls back into these
// locks from any transferring thread. libcurl only looks at a connection's age when a transfer
// runs, so a thread of the pool closes the connections that stay idle too long ("http-idle").
namespace {
using Transfer = util::Handle<CURL, curl_easy_cleanup>;
}  // namespace

struct HttpTransport::Pool {
  struct Idle {
    Transfer handle;
    steady_clock::time_point since;  // when it was handed back, i.e. last used
  };

  explicit Pool(milliseconds age) : idle_age(age) {}
  ~Pool() {
    closer.request_stop();
    closer.join();
  }

  // Destroyed bottom up: the idle handles before the share they use, the share (which locks
  // while it is cleaned up) before its locks.
  const milliseconds idle_age;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  util::Handle<CURLSH, curl_share_cleanup> share;
  util::Mutex idle_mutex;
  std::condition_variable_any idle_changed;
  std::vector<Idle> idle GUARDED_BY(idle_mutex);  // the oldest first
  util::NamedThread closer;
};

namespace {

// Closes the connections of every handle that has been idle for the pool's idle age, until
// asked to stop. The connections are closed outside the lock.
void close_idle_connections(HttpTransport::Pool& pool, const std::stop_token& stop) {
  util::UniqueLock lock(pool.idle_mutex);
  while (!stop.stop_requested()) {
    if (pool.idle.empty()) {
      pool.idle_changed.wait(lock, stop,
                             [&pool]() REQUIRES(pool.idle_mutex) { return !pool.idle.empty(); });
      continue;
    }
    const auto now = steady_clock::now();
    const auto due = pool.idle.front().since + pool.idle_age;
    if (now < due) {
      pool.idle_changed.wait_until(lock, stop, due, [] { return false; });
      continue;
    }
    const auto fresh = std::ranges::find_if(pool.idle, [&](const HttpTransport::Pool::Idle& i) {
      return i.since + pool.idle_age > now;
    });
    std::vector<HttpTransport::Pool::Idle> expired(std::make_move_iterator(pool.idle.begin()),
                                                   std::make_move_iterator(fresh));
    pool.idle.erase(pool.idle.begin(), fresh);
    lock.unlock();
    expired.clear();
    lock.lock();
  }
}

// libcurl's own limit (whole seconds): a connection idle that long is never reused.
long max_age_seconds(milliseconds idle_age) {
  return std::max<long>(
      1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(idle_age).count()));
}

void lock_pool(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
  static_cast<HttpTransport::Pool*>(pool)->locks[data].lock();
}

void unlock_pool(CURL*, curl_lock_data data, void* pool) {
  static_cast<HttpTransport::Pool*>(pool)->locks[data].unlock();
}

// Whether the connection the handle used last has anything waiting while the handle idles. On a
// kept-alive HTTP/1.1 connection that is the server closing it: its TLS close notification, the
// end of the stream, a reset. libcurl's own check of a pooled TLS connection takes a waiting
// close notification for data and keeps the connection, and a POST sent on it fails without
// being sent again. (On HTTP/2 it may be a frame after which the connection could still serve;
// dropping it then costs one handshake more.)
bool spoke_while_idle(CURL* c) {
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK || sock == CURL_SOCKET_BAD) {
    return false;
  }
  pollfd p{sock, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

// A transfer handle taken from the pool's idle ones (or made) for one call and handed back,
// cleared of every option, when the call is over. An idle handle whose connection the server has
// closed meanwhile is cleaned up with its connections, so no request goes out on that one; the
// new handle resumes the TLS session through the share.
class Lease {
 public:
  explicit Lease(HttpTransport::Pool& pool) : pool_(pool) {
    {
      util::LockGuard lock(pool_.idle_mutex);
      if (!pool_.idle.empty()) {
        handle_ = std::move(pool_.idle.back().handle);
        pool_.idle.pop_back();
      }
    }
    if (handle_ && spoke_while_idle(handle_.get())) handle_.reset();
  }
  // A handle that cannot be handed back is cleaned up with its connections.
  ~Lease() {
    if (!handle_) return;
    curl_easy_reset(handle_.get());
    try {
      {
        util::LockGuard lock(pool_.idle_mutex);
        pool_.idle.push_back({std::move(handle_), steady_clock::now()});
      }
      pool_.idle_changed.notify_all();
    } catch (...) {
    }
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  CURL* get() {
    if (!handle_) handle_.reset(curl_easy_init());
    return handle_.get();
  }

 private:
  HttpTransport::Pool& pool_;
  Transfer handle_;
};

// One request as it goes out on one step of the chain.
struct Step {
  HttpRequest::Method method;
  std::string url;
  const std::string* bearer;  // null: no authorization on this step
  const std::string* body;    // null: no body
  const std::string* if_none_match;
};

// What every step of one call goes by: the body's type and what the call may take.
struct Call {
  const std::string& content_type;
  milliseconds connect;
  std::size_t max_body;
  std::optional<HttpLowSpeed> low_speed;
};

}  // namespace

HttpTransport::HttpTransport(std::string user_agent, std::shared_ptr<const TlsConfig> tls,
                             HttpTimeouts timeouts, HttpPolicy policy, std::unique_ptr<Pool> pool)
    : user_agent_(std::move(user_agent)),
      tls_(std::move(tls)),
      timeouts_(timeouts),
      policy_(policy),
      pool_(std::move(pool)) {}

HttpTransport::~HttpTransport() = default;

std::expected<std::shared_ptr<const HttpTransport>, std::string> HttpTransport::create(
    std::string user_agent, std::shared_ptr<const TlsConfig> tls, HttpTimeouts timeouts,
    HttpPolicy policy) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
  if (!util::fits_header(user_agent)) return std::unexpected("user agent holds control characters");
  if (!tls) return std::unexpected("no TLS configuration");
  auto pool = std::make_unique<Pool>(timeouts.idle);
  pool->share.reset(curl_share_init());
  CURLSH* share = pool->share.get();
  if (!share) return std::unexpected("cannot create the connection pool");
  for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (auto rc = curl_share_setopt(share, CURLSHOPT_SHARE, data); rc != CURLSHE_OK) {
      return std::unexpected(std::string(curl_share_strerror(rc)));
    }
  }
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_pool);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_pool);
  curl_share_setopt(share, CURLSHOPT_USERDATA, pool.get());
  auto closer = util::NamedThread::spawn(
      "http-idle", [p = pool.get()](std::stop_token stop) { close_idle_connections(*p, stop); });
  if (!closer) return std::unexpected("cannot start the idle connection closer");
  pool->closer = std::move(*closer);
  return std::shared_ptr<const HttpTransport>(
      new HttpTransport(std::move(user_agent), std::move(tls), timeouts, policy, std::move(pool)));
}

namespace {

std::expected<Received, std::string> perform(CURL* c, const Step& step, const Call& call,
                                             const std::string& user_agent, const TlsConfig& tls,
                                             CURLSH* share, const HttpTimeouts& timeouts,
                                             milliseconds remaining) {
  // A handle keeps its live connections across a reset, and nothing of the step before.
  curl_easy_reset(c);
  HeaderList headers;
  auto add = [&headers](const std::string& line) { return headers.add(line); };
  if (step.bearer && !util::fits_header(*step.bearer)) {
    return std::unexpected("device token holds characters not allowed in a header");
  }
  if (step.if_none_match && !util::fits_header(*step.if_none_match)) {
    return std::unexpected("entity tag holds characters not allowed in a header");
  }
  if (step.method == HttpRequest::Method::post && !util::fits_header(call.content_type)) {
    return std::unexpected("content type holds characters not allowed in a header");
  }
  bool ok = add("Expect:");
  if (step.bearer) ok = ok && add("Authorization: Bearer " + *step.bearer);
  if (step.if_none_match) ok = ok && add("If-None-Match: " + *step.if_none_match);
  if (step.method == HttpRequest::Method::post) {
    // libcurl would label even an empty POST as a form; a request without a body has no type.
    ok = ok && add(step.body && !call.content_type.empty() ? "Content-Type: " + call.content_type
                                                           : std::string("Content-Type:"));
  }
  if (!ok) return std::unexpected("cannot form the request headers");

  Exchange ex;
  ex.max_body = call.max_body;
  ex.send_once = step.method == HttpRequest::Method::post;
  char error[CURL_ERROR_SIZE] = {};
  set_transfer_basics(c, tls, user_agent, error);
  curl_easy_setopt(c, CURLOPT_URL, step.url.c_str());
  curl_easy_setopt(c, CURLOPT_SHARE, share);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, max_age_seconds(timeouts.idle));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(call.connect, remaining).count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  if (call.low_speed && call.low_speed->time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::min<std::size_t>(call.low_speed->bytes_per_second,
                                                             std::numeric_limits<long>::max())));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(call.low_speed->time.count()));
  }
  receive_into(c, ex);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (step.method == HttpRequest::Method::post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, step.body ? step.body->data() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(step.body ? step.body->size() : 0));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  return received(c, curl_easy_perform(c), ex, error);
}

}  // namespace

std::expected<HttpReply, std::string> HttpTransport::send(const HttpRequest& request) const {
  const auto deadline = steady_clock::now() + request.timeout.value_or(timeouts_.request);
  const Call call{request.content_type, request.connect_timeout.value_or(timeouts_.connect),
                  request.max_body.value_or(policy_.max_body), request.low_speed};
  const auto origin = url_parts(request.url);
  if (!origin) return std::unexpected("the service address is not a valid URL");

  Step step{request.method, request.url, nullptr, nullptr, nullptr};
  step.body = request.json_body ? &*request.json_body : nullptr;
  step.if_none_match = request.if_none_match ? &*request.if_none_match : nullptr;
  UrlParts here = *origin;
  Lease lease(*pool_);
  CURL* handle = lease.get();
  if (!handle) return std::unexpected("cannot create a transfer");
  for (int redirects = 0;; ++redirects) {
    const auto remaining = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    if (remaining.count() <= 0) return std::unexpected("request timed out");
    // The token goes only to the host that was asked, never on to a redirect's new host.
    step.bearer = request.bearer && here == *origin ? &*request.bearer : nullptr;
    auto got =
        perform(handle, step, call, user_agent_, *tls_, pool_->share.get(), timeouts_, remaining);
    auto clean = [&](const std::string& text) {
      return util::without(util::without(text, step.url), request.url);
    };
    if (!got) return std::unexpected(clean(got.error()));
    if (!policy_.follow_redirects || !is_redirect(got->status) || !got->location) {
      if (!got->body) got->body = std::unexpected(clean(got->body.error()));
      return HttpReply{got->status, std::move(got->body), std::move(got->retry_after)};
    }
    if (redirects == kMaxRedirects) return std::unexpected("too many redirects (more than 10)");
    auto next = url_parts(*got->location);
    if (!next) return std::unexpected("redirect to an invalid address refused");
    const bool https = next->scheme == "https";
    const bool local_http =
        next->scheme == "http" && is_loopback_host(here.host) && is_loopback_host(next->host);
    if (!https && !local_http) return std::unexpected("redirect to a non-https address refused");
    if (got->status == 303 ||
        ((got->status == 301 || got->status == 302) && step.method == HttpRequest::Method::post)) {
      step.method = HttpRequest::Method::get;
      step.body = nullptr;
    }
    if (step.body && request.body_holds_secret && *next != *origin) {
      return std::unexpected("redirect to another host refused");
    }
    step.url = std::move(*got->location);
    here = *next;
  }
}

}  // namespace korvale::net
