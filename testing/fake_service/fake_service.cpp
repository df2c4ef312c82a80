/*
 * Answers HTTP or HTTPS requests inside the test process and lets a test decide what each one gets
 * back. A request reaches handle() on a worker thread; a mounted route takes it whole, otherwise
 * it is recorded, its answer is chosen, and pass_latch() may keep that answer back before it is
 * written. The test's thread and the workers share the scripts, records, mounts and latches under
 * mutex_, and changed_ wakes whoever waits for a change in them. The mutex is released before a
 * route runs, the model answers or a reply is sent. listen() starts the server thread, and
 * go_down() must have joined it before listen() runs again.
 */
#include "testing/fake_service/fake_service.hpp"

#include <httplib.h>
#include <netdb.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace korvale::testkit {

namespace {

// Held requests each keep a worker; two engines with pooled connections need a few more.
constexpr std::size_t kWorkers = 32;
// How long an idle connection stays open. Apart from every pace the tests report at (a tenth of
// a second to a second, two seconds and more): a client whose next request leaves as the server
// closes would see the connection end before the reply, a failure no real outage caused. A
// stopping server does not wait for it (the listener is watched meanwhile).
constexpr std::chrono::milliseconds kKeepAlive{1500};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "/api/v3/broadcaster/heartbeat/" gives "heartbeat/", while "/other" stays "/other". The result
// is the key into latches_ and failures_, so hold() and fail_next() need the same spelling, final
// slash included.
std::string endpoint_of(std::string_view path) {
  if (path.starts_with(FakeService::kApiPrefix)) {
    path.remove_prefix(FakeService::kApiPrefix.size());
  }
  return std::string(path);
}

void send(const ScriptedReply& reply, httplib::Response& res) {
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (reply.cut_after) {
    // The library calls the provider after the handler has returned, when `reply` may be gone, so
    // the lambda shares ownership of a copy.
    auto body = std::make_shared<std::string>(reply.body);
    // A body of 10 bytes with cut_after 4 announces 10 and sends 4. A cut beyond the end is
    // clamped to the body's size, so the write never reads past it.
    std::size_t cut = std::min(*reply.cut_after, body->size());
    res.set_content_provider(body->size(), reply.content_type,
                             [body, cut](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write(body->data(), cut);
                               return false;  // hang up before the announced end
                             });
    return;
  }
  res.body = reply.body;
  if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
}

// One accepted connection, served on one of the server's worker threads; the handlers reach the
// one they answer through `serving`.
class Connection final : public httplib::Stream {
 public:
  // Owns neither the socket nor `ssl`; process_and_close_socket() releases both once its loop is
  // done. A null `ssl` means a plain connection.
  Connection(int sock, SSL* ssl, std::chrono::microseconds read_timeout,
             std::chrono::microseconds write_timeout)
      : sock_(sock), ssl_(ssl), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

  // Bytes that TLS has already decrypted no longer show on the socket, so they are asked for
  // first; poll alone could wait out the whole timeout with data at hand.
  bool is_readable() const override {
    return pending() ||
           ready(POLLIN, std::chrono::duration_cast<std::chrono::milliseconds>(read_timeout_));
  }
  bool is_writable() const override {
    return ready(POLLOUT, std::chrono::duration_cast<std::chrono::milliseconds>(write_timeout_));
  }
  ssize_t read(char* ptr, std::size_t size) override {
    if (!is_readable()) return -1;
    return ssl_ ? SSL_read(ssl_, ptr, static_cast<int>(std::min<std::size_t>(size, INT_MAX)))
                : ::recv(sock_, ptr, size, 0);
  }
  // After break_off() each write is refused, so the response the library still tries to send
  // cannot complete the lone status line.
  ssize_t write(const char* ptr, std::size_t size) override {
    if (broken_ || !is_writable()) return -1;
    return send_raw(ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(&getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(&getsockname, ip, port);
  }
  int socket() const override { return sock_; }

  // Sends the status line alone and writes nothing more, so that the client gets no reply
  // head; the connection closes after the request. A close before any byte would not do:
  // libcurl quietly sends the request again when a reused connection ends that way.
  void break_off() {
    constexpr std::string_view kStatusLine = "HTTP/1.1 500 Internal Server Error\r\n";
    (void)send_raw(kStatusLine.data(), kStatusLine.size());
    broken_ = true;
  }
  bool broken() const { return broken_; }

  // Whether a request begins within `limit`; false also when the server stops meanwhile.
  bool next_request(std::chrono::milliseconds limit, const std::atomic<int>& listener) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The library sets its listening socket to INVALID_SOCKET when it stops. Waiting in slices of
    // 50 ms lets an idle connection notice that soon, instead of after the full limit.
    while (listener != INVALID_SOCKET) {
      if (pending() || ready(POLLIN, 50ms)) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return false;
  }

 private:
  bool pending() const { return ssl_ && SSL_pending(ssl_) > 0; }
  // Poll also reports a hang-up or an error without being asked, so a connection closed by the
  // client counts as ready and the read that follows finds its end. A failed poll counts as not
  // ready.
  bool ready(short events, std::chrono::milliseconds limit) const {
    pollfd p{sock_, events, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it the signal
  // could end the test process.
  ssize_t send_raw(const char* ptr, std::size_t size) {
    return ssl_ ? SSL_write(ssl_, ptr, static_cast<int>(std::min<std::size_t>(size, INT_MAX)))
                : ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  // Takes getpeername or getsockname, which share a signature. On failure `ip` and `port` keep
  // what the caller put there. The numeric flags avoid name lookups and give atoi digits rather
  // than a service name.
  template <class Name>
  void address(Name name, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> serv{};
    if (name(sock_, sa, &len) != 0 ||
        getnameinfo(sa, len, host.data(), host.size(), serv.data(), serv.size(),
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      return;
    }
    ip = host.data();
    port = std::atoi(serv.data());
  }

  int sock_;
  SSL* ssl_;
  std::chrono::microseconds read_timeout_;
  std::chrono::microseconds write_timeout_;
  bool broken_ = false;
};

// Points into the stack frame of process_and_close_socket(), which clears it before returning. A
// worker serves one connection at a time, so a handler finds its own here without a lock.
thread_local Connection* serving = nullptr;

// The library's server, plain or TLS, serving each connection itself so that a handler can
// break off the reply on the very socket it answers, without looking for it among the
// process's descriptors.
template <class Base>
class Server final : public Base {
 public:
  using Base::Base;

 private:
  // Closes the socket on each path out. The result is that of the last request processed, or false
  // when none arrived.
  bool process_and_close_socket(int sock) override {
    SSL* ssl = nullptr;
    // Only the TLS base has ssl_context(), so this branch must not be compiled for the plain
    // server.
    if constexpr (std::is_same_v<Base, httplib::SSLServer>) {
      ssl = SSL_new(this->ssl_context());
      if (!ssl || SSL_set_fd(ssl, sock) != 1 || SSL_accept(ssl) != 1) {
        // SSL_free accepts null, so one cleanup serves both a failed SSL_new and a failed
        // handshake.
        SSL_free(ssl);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
      }
    }
    using std::chrono::microseconds;
    using std::chrono::seconds;
    Connection conn(sock, ssl,
                    seconds(this->read_timeout_sec_) + microseconds(this->read_timeout_usec_),
                    seconds(this->write_timeout_sec_) + microseconds(this->write_timeout_usec_));
    serving = &conn;
    bool ok = false;
    // The request that arrives with `left` at 1 is the last one allowed, and process_request() is
    // told to close the connection after it.
    for (std::size_t left = this->keep_alive_max_count_;
         left > 0 && conn.next_request(kKeepAlive, this->svr_sock_); --left) {
      bool closed = false;
      ok = this->process_request(conn, left == 1, closed, nullptr);
      // A broken connection must end here whatever process_request() returned: the client is still
      // waiting for the rest of the head, and only the close ends that wait.
      if (!ok || closed || conn.broken()) break;
    }
    serving = nullptr;
    if (ssl) {
      // SSL_shutdown would send a closing message; after break_off() nothing more may be written.
      if (!conn.broken()) SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

}  // namespace

FakeService::FakeService(std::unique_ptr<httplib::Server> server, std::string host, bool tls)
    : server_(std::move(server)), host_(std::move(host)), tls_(tls) {}

// The object is owned before serve() runs, so when binding throws the destructor still cleans up;
// it finds no thread to join.
std::unique_ptr<FakeService> FakeService::start(const std::string& host) {
  std::unique_ptr<FakeService> svc(
      new FakeService(std::make_unique<Server<httplib::Server>>(), host, false));
  svc->serve();
  return svc;
}

std::unique_ptr<FakeService> FakeService::start_tls(const TestCa::Issued& identity,
                                                    const std::string& host) {
  // The server takes its own references to the certificate and the key.
  BIO* cert_bio =
      BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  BIO* key_bio =
      BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  std::unique_ptr<httplib::SSLServer> server;
  // When either PEM text cannot be parsed, `server` stays null and the check below throws, after
  // both objects have been freed. The free functions accept null.
  if (cert && key) server = std::make_unique<Server<httplib::SSLServer>>(cert, key, nullptr);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server || !server->is_valid())
    throw std::runtime_error("fake service: TLS server not valid");
  std::unique_ptr<FakeService> svc(new FakeService(std::move(server), host, true));
  svc->serve();
  return svc;
}

// Registers the handlers once for the life of the server. come_back() calls listen() alone, so
// they are not added a second time.
void FakeService::serve(int port) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // A connection occupies its worker until it closes, also while idle or held at a latch, so more
  // than 32 open at once would queue.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_->set_read_timeout(std::chrono::milliseconds(500));
  const std::string any = ".*";
  server_->Get(any, handler);
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Patch(any, handler);
  server_->Delete(any, handler);
  server_->Options(any, handler);
  listen(port);
}

// Binding happens on the caller's thread, so a failure is thrown here and the port is known on
// return. Waiting for is_running() matters because the library ignores a stop() that comes before
// it runs. A previous thread_ must have been joined, since assigning over a running one ends the
// process.
void FakeService::listen(int port) {
  const int bound = port > 0 ? (server_->bind_to_port(host_, port) ? port : -1)
                             : server_->bind_to_any_port(host_);
  if (bound <= 0) throw std::runtime_error("fake service: cannot bind " + host_);
  port_ = bound;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeService::handle(const httplib::Request& req, httplib::Response& res) {
  std::shared_ptr<Mounted> mounted;
  {
    util::LockGuard lock(mutex_);
    // The loop runs on after a match, so the latest matching mount wins, not the longest prefix.
    // With "/a" mounted before "/a/b", "/a/b/x" goes to "/a/b"; mounted the other way round, it
    // goes to "/a".
    for (const auto& m : mounts_) {
      if (req.path.starts_with(m->prefix)) mounted = m;
    }
    // Counted under the same lock as the lookup, so unmount() either hides the route from this
    // request or waits for it.
    if (mounted) ++mounted->in_flight;
  }
  if (mounted) {
    // An exception must not skip the decrement below, or unmount() would wait forever.
    try {
      (*mounted->route)(req, res);
    } catch (...) {
      res.status = 500;
    }
    {
      util::LockGuard lock(mutex_);
      --mounted->in_flight;
    }
    changed_.notify_all();
    return;
  }
  ReceivedRequest got{req.method, req.path, {}, req.body, req.remote_port};
  for (const auto& [name, value] : req.headers) got.headers.emplace_back(lower(name), value);
  const std::string endpoint = endpoint_of(req.path);
  std::optional<Failure> failure;
  std::optional<ScriptedReply> reply;
  {
    util::LockGuard lock(mutex_);
    // Recorded before the answer is chosen, so requests that fail or end in 404 appear in
    // requests() too.
    received_.push_back(got);
    // Each request uses up one queued failure. An emptied queue stays in the map, hence the second
    // check.
    if (auto it = failures_.find(endpoint); it != failures_.end() && !it->second.empty()) {
      failure = it->second.front();
      it->second.pop_front();
    } else {
      for (const auto& [path, r] : replies_) {
        if (path == req.path) reply = r;
      }
    }
  }
  // The model answers before the latch, so once wait_held() has seen the reply, its effect on the
  // model can be checked.
  if (!failure && !reply && req.path.starts_with(kApiPrefix)) reply = radio_.answer(endpoint, got);
  pass_latch(endpoint);
  if (failure == Failure::Drop) {
    if (serving) serving->break_off();
    res.status = 500;
  } else if (failure == Failure::Status500) {
    send(ScriptedReply(500, R"({"code":"internal_error","detail":"scripted failure"})"), res);
  } else if (reply) {
    send(*reply, res);
  } else {
    res.status = 404;
  }
}

// Tickets let release_one() pick a particular waiter, which a notification alone cannot do. With
// tickets 1 and 2 waiting, it puts 1 into let_go and wakes both; 2 goes back to sleep, and 1
// removes itself from both collections.
void FakeService::pass_latch(const std::string& endpoint) {
  util::UniqueLock lock(mutex_);
  auto it = latches_.find(endpoint);
  if (stopping_ || it == latches_.end() || !it->second.closed) return;
  const std::uint64_t ticket = ++tickets_;
  it->second.waiting.push_back(ticket);
  changed_.notify_all();
  // The latch entry is never erased, so `it` stays valid across the wait.
  changed_.wait(lock,
                [&]() REQUIRES(mutex_) { return stopping_ || it->second.let_go.contains(ticket); });
  it->second.let_go.erase(ticket);
  std::erase(it->second.waiting, ticket);
  changed_.notify_all();
}

FakeService::~FakeService() { go_down(); }

// stopping_ is set first because the join waits for the workers, and one sleeping in pass_latch()
// would never finish. A second call, such as the destructor's after an outage, finds nothing to
// join.
void FakeService::go_down() {
  {
    util::LockGuard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Needs a go_down() before it. Latches closed before the outage hold again, because stopping_ is
// cleared before the first request can arrive.
void FakeService::come_back() {
  {
    util::LockGuard lock(mutex_);
    stopping_ = false;
  }
  listen(port_);
}

std::string FakeService::url() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return std::string(tls_ ? "https://" : "http://") + (v6 ? "[" + host_ + "]" : host_) + ":" +
         std::to_string(port_);
}

void FakeService::on(const std::string& path, ScriptedReply reply) {
  util::LockGuard lock(mutex_);
  std::erase_if(replies_, [&](const auto& r) { return r.first == path; });
  replies_.emplace_back(path, std::move(reply));
}

void FakeService::on_api(std::string_view endpoint, ScriptedReply reply) {
  on(std::string(kApiPrefix) + std::string(endpoint), std::move(reply));
}

void FakeService::mount(std::string prefix, Route route) {
  unmount(prefix);
  auto m = std::make_shared<Mounted>();
  m->prefix = std::move(prefix);
  m->route = std::make_shared<const Route>(std::move(route));
  util::LockGuard lock(mutex_);
  mounts_.push_back(std::move(m));
}

// Once the entry is erased no new request can find it, so in_flight only falls, while `gone` keeps
// the entry alive. A route must not unmount its own prefix: it would wait for itself to finish.
void FakeService::unmount(std::string_view prefix) {
  util::UniqueLock lock(mutex_);
  std::shared_ptr<Mounted> gone;
  for (auto it = mounts_.begin(); it != mounts_.end(); ++it) {
    if ((*it)->prefix == prefix) {
      gone = *it;
      mounts_.erase(it);
      break;
    }
  }
  if (!gone) return;
  changed_.wait(lock, [&]() REQUIRES(mutex_) { return gone->in_flight == 0; });
}

void FakeService::hold(std::string_view endpoint) {
  util::LockGuard lock(mutex_);
  latches_[std::string(endpoint)].closed = true;
}

bool FakeService::release_one(std::string_view endpoint) {
  bool released = false;
  {
    util::LockGuard lock(mutex_);
    auto it = latches_.find(endpoint);
    if (it == latches_.end()) return false;
    // Skips tickets let go whose threads have not woken yet. With 4 and 5 waiting, two quick calls
    // let 4 go and then 5, not 4 twice.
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

void FakeService::release(std::string_view endpoint) {
  {
    util::LockGuard lock(mutex_);
    auto it = latches_.find(endpoint);
    if (it == latches_.end()) return;
    it->second.closed = false;
    // Waiters look at let_go and not at `closed`, so opening the latch alone would leave them
    // asleep.
    it->second.let_go.insert(it->second.waiting.begin(), it->second.waiting.end());
  }
  changed_.notify_all();
}

std::size_t FakeService::held(std::string_view endpoint) const {
  util::LockGuard lock(mutex_);
  auto it = latches_.find(endpoint);
  if (it == latches_.end()) return 0;
  // Cannot wrap below zero: tickets enter let_go only from `waiting` and leave both under one
  // lock. Three waiting with one let go gives 2.
  return it->second.waiting.size() - it->second.let_go.size();
}

bool FakeService::wait_held(std::string_view endpoint, std::size_t count,
                            std::chrono::milliseconds limit) const {
  util::UniqueLock lock(mutex_);
  // Looks the latch up anew each time, since hold() may create it during the wait. An endpoint
  // never held gives false at the limit, even for a count of 0.
  return changed_.wait_for(lock, limit, [&]() REQUIRES(mutex_) {
    auto it = latches_.find(endpoint);
    return it != latches_.end() && it->second.waiting.size() - it->second.let_go.size() >= count;
  });
}

// Calls add up in order: two Status500 and then one Drop fail the next three requests that way. A
// count of zero or less queues nothing.
void FakeService::fail_next(std::string_view endpoint, Failure how, int count) {
  util::LockGuard lock(mutex_);
  auto& queue = failures_[std::string(endpoint)];
  for (int i = 0; i < count; ++i) queue.push_back(how);
}

std::vector<ReceivedRequest> FakeService::requests() const {
  util::LockGuard lock(mutex_);
  return received_;
}

std::vector<ReceivedRequest> FakeService::requests(std::string_view endpoint) const {
  util::LockGuard lock(mutex_);
  std::vector<ReceivedRequest> out;
  std::ranges::copy_if(received_, std::back_inserter(out),
                       [&](const ReceivedRequest& r) { return endpoint_of(r.path) == endpoint; });
  return out;
}

std::unique_ptr<FakeService> FakeService::start_at(int port, const std::string& host) {
  std::unique_ptr<FakeService> svc(
      new FakeService(std::make_unique<httplib::Server>(), host, false));
  svc->serve(port);
  return svc;
}

}  // namespace korvale::testkit
