/*
 * Plays the dashboard with its own server or as a handler mounted on another fake service; both
 * ways lead to handle(). There a request is recorded and its reply chosen under the mutex, from
 * one-shot scripts, then standing scripts, then the model. The reply then passes the endpoint's
 * latch and is sent without the lock. Test calls change the same guarded state from outside, and
 * one condition variable links held requests, releases, waiting tests and shutdown.
 */
#include "testing/fake_dashboard/fake_dashboard.hpp"

#include <httplib.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace korvale::testkit {
namespace {

// Held requests each keep a worker.
constexpr std::size_t kWorkers = 16;

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "/api/v3/broadcaster/cloud/heartbeat/" becomes "heartbeat/". A path outside the prefix is
// returned whole, so it can still be scripted under its full path.
std::string endpoint_of(std::string_view path) {
  if (path.starts_with(FakeDashboard::kPrefix)) path.remove_prefix(FakeDashboard::kPrefix.size());
  return std::string(path);
}

ScriptedReply json_reply(int status, const nlohmann::json& body) {
  return ScriptedReply(status, body.dump());
}

ScriptedReply refusal(int status, std::string_view code, std::string_view detail) {
  return json_reply(status, {{"code", code}, {"detail", detail}});
}

void send(const ScriptedReply& reply, httplib::Response& res) {
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (reply.cut_after) {
    // The provider runs after the handler has returned and its reply is gone, so it shares
    // ownership of a copy of the body.
    auto body = std::make_shared<std::string>(reply.body);
    // The full length is announced but only the cut part is written, and returning false then
    // aborts the response. With a body of 100 bytes and a cut after 10, the client is promised 100
    // and gets 10. The minimum keeps the write inside the body.
    const std::size_t cut = std::min(*reply.cut_after, body->size());
    res.set_content_provider(body->size(), reply.content_type,
                             [body, cut](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write(body->data(), cut);
                               return false;
                             });
    return;
  }
  res.body = reply.body;
  if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
}

}  // namespace

FakeDashboard::FakeDashboard(std::unique_ptr<httplib::Server> server, std::string host, bool tls)
    : server_(std::move(server)), host_(std::move(host)), tls_(tls) {}

FakeDashboard::FakeDashboard(FakeService& beside) : beside_(&beside), port_(beside.port()) {}

std::unique_ptr<FakeDashboard> FakeDashboard::start_on(FakeService& service) {
  std::unique_ptr<FakeDashboard> d(new FakeDashboard(service));
  // The service holds a raw pointer to this object, which is why the destructor has to unmount the
  // prefix.
  service.mount(std::string(kPrefix),
                [raw = d.get()](const httplib::Request& req, httplib::Response& res) {
                  raw->handle(req, res);
                });
  return d;
}

std::unique_ptr<FakeDashboard> FakeDashboard::start(const std::string& host) {
  std::unique_ptr<FakeDashboard> d(
      new FakeDashboard(std::make_unique<httplib::Server>(), host, false));
  d->serve();
  return d;
}

std::unique_ptr<FakeDashboard> FakeDashboard::start_tls(const TestCa::Issued& identity,
                                                        const std::string& host) {
  // The BIOs only view the PEM text in identity, while the parsed certificate and key own their
  // data, so the BIOs can be freed right after reading.
  BIO* cert_bio =
      BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  BIO* key_bio =
      BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  std::unique_ptr<httplib::SSLServer> server;
  if (cert && key) server = std::make_unique<httplib::SSLServer>(cert, key, nullptr);
  // The server's TLS context holds its own references, so these are dropped here. Both free
  // functions accept null, which covers PEM text that did not parse.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server || !server->is_valid()) {
    throw std::runtime_error("fake dashboard: TLS server not valid");
  }
  std::unique_ptr<FakeDashboard> d(new FakeDashboard(std::move(server), host, true));
  d->serve();
  return d;
}

void FakeDashboard::serve() {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // A connection that idles in the client's pool must not hold up stopping the server.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(std::chrono::milliseconds(500));
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  // The port is known before the thread starts, and the loop below returns only once the server
  // runs, so url() is usable as soon as the factory returns.
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("fake dashboard: cannot bind " + host_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeDashboard::~FakeDashboard() {
  {
    util::LockGuard lock(mutex_);
    // Held handlers must be woken before the server is stopped or the prefix unmounted, as both
    // wait for running requests and a held one would never finish.
    stopping_ = true;
  }
  changed_.notify_all();
  if (beside_) {
    beside_->unmount(kPrefix);
    return;
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeDashboard::url() const {
  if (beside_) return beside_->url();
  const bool v6 = host_.find(':') != std::string::npos;
  return std::string(tls_ ? "https://" : "http://") + (v6 ? "[" + host_ + "]" : host_) + ":" +
         std::to_string(port_);
}

// The reply is fixed on arrival, before the latch. Scripts changed while a request is held no
// longer affect it, and the model has already acted: a held "link/poll/" has used up its approved
// code. Waiting and sending happen outside the mutex, so one slow reply does not block other
// requests.
void FakeDashboard::handle(const httplib::Request& req, httplib::Response& res) {
  ReceivedRequest got{req.method, req.path, {}, req.body, req.remote_port};
  for (const auto& [name, value] : req.headers) got.headers.emplace_back(lower(name), value);
  const std::string endpoint = endpoint_of(req.path);
  ScriptedReply reply;
  {
    util::LockGuard lock(mutex_);
    received_.push_back(got);
    // A used-up queue stays in the map, so it has to be checked for emptiness before the standing
    // reply gets its turn.
    if (auto it = one_shot_.find(endpoint); it != one_shot_.end() && !it->second.empty()) {
      reply = it->second.front();
      it->second.pop_front();
    } else if (auto s = standing_.find(endpoint); s != standing_.end()) {
      reply = s->second;
    } else if (req.path.starts_with(kPrefix) && req.method == "POST") {
      reply = model(endpoint, got);
    } else {
      reply = ScriptedReply(404, "");
    }
  }
  pass_latch(endpoint);
  send(reply, res);
}

ScriptedReply FakeDashboard::model(const std::string& endpoint, const ReceivedRequest& got) {
  if (endpoint == "link/start/") {
    // The counter is raised first, so the first start yields "device-code-1" and "USER-1". Earlier
    // codes stay valid beside the new one.
    const int n = ++codes_;
    const std::string user = "USER-" + std::to_string(n);
    code_state_["device-code-" + std::to_string(n)] = Code::pending;
    return json_reply(
        200, {{"device_code", "device-code-" + std::to_string(n)},
              {"user_code", user},
              {"verification_url", kVerificationUrl},
              {"verification_url_complete", std::string(kVerificationUrl) + "?code=" + user},
              {"expires_in", expires_in_},
              {"interval", interval_}});
  }
  if (endpoint == "link/poll/") return poll(got);
  if (endpoint == "heartbeat/") return heartbeat(got);
  if (endpoint == "unlink/") return unlink(got);
  return refusal(404, "not_found", "no such endpoint");
}

ScriptedReply FakeDashboard::poll(const ReceivedRequest& got) {
  // Parsing without exceptions turns a malformed body into a non-object. The code is then empty,
  // matches no entry and is answered 410 like an unknown one.
  const auto body = nlohmann::json::parse(got.body, nullptr, false);
  const auto code =
      body.is_object() && body.contains("device_code") && body["device_code"].is_string()
          ? body["device_code"].get<std::string>()
          : std::string();
  auto it = code_state_.find(code);
  if (it == code_state_.end()) return refusal(410, "expired", "unknown device code");
  switch (it->second) {
    case Code::pending:
      return json_reply(202, {{"status", "pending"}});
    case Code::approved: {
      // Marking the code as taken makes the token a one-time reply: the next poll with this code
      // falls through to 410. grant_ is set here, because approve() stores it before it marks a
      // code approved.
      it->second = Code::taken;
      nlohmann::json account = nlohmann::json::object();
      if (grant_->email) account["email"] = *grant_->email;
      tokens_.insert(grant_->token);
      return json_reply(
          200, {{"device_id", grant_->device_id}, {"token", grant_->token}, {"account", account}});
    }
    case Code::denied:
      return refusal(403, "denied", "the user refused the link");
    case Code::taken:
    case Code::expired:
      break;
  }
  return refusal(410, "expired", "the device code expired");
}

// Expects the exact, case-sensitive "Bearer " prefix and a token currently in tokens_. The
// lower-case header name matches because handle() lowers the names it records.
std::optional<std::string> FakeDashboard::bearer_token(const ReceivedRequest& got) const {
  const auto header = got.header("authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!header || !header->starts_with(kBearer)) return std::nullopt;
  auto token = header->substr(kBearer.size());
  if (!tokens_.contains(token)) return std::nullopt;
  return token;
}

ScriptedReply FakeDashboard::heartbeat(const ReceivedRequest& got) {
  if (!bearer_token(got)) return refusal(401, "unauthorized", "unknown token");
  const auto body = nlohmann::json::parse(got.body, nullptr, false);
  if (!keep_listed_ && body.is_object() && body.contains("executed_commands") &&
      body["executed_commands"].is_array()) {
    // Reported commands are removed before the list is built, so the same reply already omits
    // them. With a and b queued, a heartbeat reporting a is answered with b alone. Entries that
    // are not strings are skipped.
    for (const auto& id : body["executed_commands"]) {
      if (!id.is_string()) continue;
      std::erase_if(commands_, [&](const auto& c) { return c.first == id.get<std::string>(); });
    }
  }
  nlohmann::json commands = nlohmann::json::array();
  for (const auto& [id, type] : commands_) commands.push_back({{"id", id}, {"type", type}});
  nlohmann::json reply = {{"commands", commands}, {"server_time", "2026-01-02T12:34:56Z"}};
  // Without a value the field is still sent, as JSON null.
  reply["next_heartbeat_s"] = next_heartbeat_ ? nlohmann::json(*next_heartbeat_) : nullptr;
  return json_reply(200, reply);
}

ScriptedReply FakeDashboard::unlink(const ReceivedRequest& got) {
  const auto token = bearer_token(got);
  if (!token) return refusal(401, "unauthorized", "unknown token");
  // Only the caller's token goes; other linked devices keep theirs.
  tokens_.erase(*token);
  return ScriptedReply(204, "").typed("");
}

void FakeDashboard::offer(double expires_in, double interval) {
  util::LockGuard lock(mutex_);
  expires_in_ = expires_in;
  interval_ = interval;
}

// Affects only codes pending now; one handed out later stays pending until the next call. The
// token is accepted only once a poll has collected it. There is a single grant, so a second call
// also changes what an approved but uncollected code will deliver.
void FakeDashboard::approve(std::string token, std::string device_id,
                            std::optional<std::string> email) {
  util::LockGuard lock(mutex_);
  grant_ = Grant{std::move(token), std::move(device_id), std::move(email)};
  for (auto& [code, state] : code_state_) {
    if (state == Code::pending) state = Code::approved;
  }
}

void FakeDashboard::deny() {
  util::LockGuard lock(mutex_);
  for (auto& [code, state] : code_state_) {
    if (state == Code::pending) state = Code::denied;
  }
}

// Approved codes that were not collected expire too, while denied ones keep answering 403.
void FakeDashboard::expire() {
  util::LockGuard lock(mutex_);
  for (auto& [code, state] : code_state_) {
    if (state == Code::pending || state == Code::approved) state = Code::expired;
  }
}

void FakeDashboard::queue_command(std::string id, std::string type) {
  util::LockGuard lock(mutex_);
  commands_.emplace_back(std::move(id), std::move(type));
}

void FakeDashboard::keep_commands_listed(bool keep) {
  util::LockGuard lock(mutex_);
  keep_listed_ = keep;
}

void FakeDashboard::set_next_heartbeat(std::optional<double> seconds) {
  util::LockGuard lock(mutex_);
  next_heartbeat_ = seconds;
}

// Clears the accepted tokens but not the codes, so a code approved and not yet polled still brings
// its token in afterwards.
void FakeDashboard::revoke() {
  util::LockGuard lock(mutex_);
  tokens_.clear();
}

void FakeDashboard::accept_token(std::string token) {
  util::LockGuard lock(mutex_);
  tokens_.insert(std::move(token));
}

std::set<std::string> FakeDashboard::tokens() const {
  util::LockGuard lock(mutex_);
  return tokens_;
}

void FakeDashboard::on(std::string_view endpoint, ScriptedReply reply) {
  util::LockGuard lock(mutex_);
  standing_.insert_or_assign(std::string(endpoint), std::move(reply));
}

// Removes the standing reply only; queued one-shot replies are still served.
void FakeDashboard::clear(std::string_view endpoint) {
  util::LockGuard lock(mutex_);
  if (auto it = standing_.find(endpoint); it != standing_.end()) standing_.erase(it);
}

// Repeated calls append, so replies go out in the order they were queued. A count of zero or less
// adds none.
void FakeDashboard::next(std::string_view endpoint, ScriptedReply reply, int count) {
  util::LockGuard lock(mutex_);
  auto& queue = one_shot_[std::string(endpoint)];
  for (int i = 0; i < count; ++i) queue.push_back(reply);
}

void FakeDashboard::pass_latch(const std::string& endpoint) {
  util::UniqueLock lock(mutex_);
  auto it = latches_.find(endpoint);
  if (stopping_ || it == latches_.end() || !it->second.closed) return;
  // A ticket identifies each held request, so that a release can pick a particular one instead of
  // whichever thread wakes first.
  const std::uint64_t ticket = ++tickets_;
  it->second.waiting.push_back(ticket);
  // Tells wait_held() that one more request is waiting.
  changed_.notify_all();
  // The latch entry is never erased, so `it` stays valid across the wait.
  changed_.wait(lock,
                [&]() REQUIRES(mutex_) { return stopping_ || it->second.let_go.contains(ticket); });
  // Both entries go under one lock, which keeps let_go a subset of waiting, as wait_held() needs.
  it->second.let_go.erase(ticket);
  std::erase(it->second.waiting, ticket);
  changed_.notify_all();
}

void FakeDashboard::hold(std::string_view endpoint) {
  util::LockGuard lock(mutex_);
  latches_[std::string(endpoint)].closed = true;
}

bool FakeDashboard::release_one(std::string_view endpoint) {
  bool released = false;
  {
    util::LockGuard lock(mutex_);
    auto it = latches_.find(endpoint);
    if (it == latches_.end()) return false;
    // Picks the oldest ticket not yet let go. With 3 and 4 waiting and 3 released but not yet
    // awake, this call releases 4, so two quick calls free two requests. The latch stays closed
    // for later arrivals.
    for (std::uint64_t ticket : it->second.waiting) {
      if (!it->second.let_go.contains(ticket)) {
        it->second.let_go.insert(ticket);
        released = true;
        break;
      }
    }
  }
  changed_.notify_all();
  return released;
}

void FakeDashboard::release(std::string_view endpoint) {
  {
    util::LockGuard lock(mutex_);
    auto it = latches_.find(endpoint);
    if (it == latches_.end()) return;
    it->second.closed = false;
    // Waiters look for their ticket, not at closed, so each must be let go explicitly. A hold()
    // straight afterwards therefore cannot catch them again.
    it->second.let_go.insert(it->second.waiting.begin(), it->second.waiting.end());
  }
  changed_.notify_all();
}

bool FakeDashboard::wait_held(std::string_view endpoint, std::size_t count,
                              std::chrono::milliseconds limit) const {
  util::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, limit, [&]() REQUIRES(mutex_) {
    auto it = latches_.find(endpoint);
    // Released requests that have not woken yet are not counted: three waiting with one let go
    // makes two held. As let_go is a subset of waiting, the unsigned subtraction cannot wrap.
    return it != latches_.end() && it->second.waiting.size() - it->second.let_go.size() >= count;
  });
}

std::vector<ReceivedRequest> FakeDashboard::requests() const {
  util::LockGuard lock(mutex_);
  return received_;
}

// Matches on the shortened path and keeps the order in which the requests were recorded.
std::vector<ReceivedRequest> FakeDashboard::requests(std::string_view endpoint) const {
  util::LockGuard lock(mutex_);
  std::vector<ReceivedRequest> out;
  std::ranges::copy_if(received_, std::back_inserter(out),
                       [&](const ReceivedRequest& r) { return endpoint_of(r.path) == endpoint; });
  return out;
}

}  // namespace korvale::testkit
