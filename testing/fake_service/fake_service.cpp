#include "testing/fake_service/fake_service.hpp"

#include <httplib.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace korvale::testkit {

namespace {

// Held requests each keep a worker; two engines with pooled connections need a few more.
constexpr std::size_t kWorkers = 32;

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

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
    auto body = std::make_shared<std::string>(reply.body);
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

// The inode of the loopback connection from `client_port` to `server_port`, as the kernel's
// table of TCP sockets lists it, or none.
std::optional<std::string> socket_inode(int server_port, int client_port) {
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const auto port = [](const std::string& address) {
        return std::stoi(address.substr(address.rfind(':') + 1), nullptr, 16);
      };
      if (!inode.empty() && port(local) == server_port && port(remote) == client_port) {
        return inode;
      }
    }
  }
  return std::nullopt;
}

// Sends the status line alone and closes the connection, so that the client gets no reply head.
// A close before any byte would not do: libcurl quietly sends the request again when a reused
// connection ends that way. The server gives its handlers no socket: the accepted one is found by
// its inode among this process's descriptors (their links only, so that no other thread's
// descriptor is touched) and shut down, not closed (the server still owns it).
void break_off_reply(int server_port, int client_port) {
  const auto inode = socket_inode(server_port, client_port);
  if (!inode) return;
  const std::string wanted = "socket:[" + *inode + "]";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec) != wanted) continue;
    const int fd = std::stoi(entry.path().filename().string());
    constexpr std::string_view kStatusLine = "HTTP/1.1 500 Internal Server Error\r\n";
    (void)::send(fd, kStatusLine.data(), kStatusLine.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_RDWR);
    return;
  }
}

}  // namespace

FakeService::FakeService(std::unique_ptr<httplib::Server> server, std::string host, bool tls)
    : server_(std::move(server)), host_(std::move(host)), tls_(tls) {}

std::unique_ptr<FakeService> FakeService::start(const std::string& host) {
  std::unique_ptr<FakeService> svc(
      new FakeService(std::make_unique<httplib::Server>(), host, false));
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
  if (cert && key) server = std::make_unique<httplib::SSLServer>(cert, key, nullptr);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server || !server->is_valid())
    throw std::runtime_error("fake service: TLS server not valid");
  std::unique_ptr<FakeService> svc(new FakeService(std::move(server), host, true));
  svc->serve();
  return svc;
}

void FakeService::serve(int port) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // A connection that idles in the client's pool must not hold up stopping the server.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(std::chrono::milliseconds(500));
  const std::string any = ".*";
  server_->Get(any, handler);
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Patch(any, handler);
  server_->Delete(any, handler);
  server_->Options(any, handler);
  if (port > 0) {
    port_ = server_->bind_to_port(host_, port) ? port : -1;
  } else {
    port_ = server_->bind_to_any_port(host_);
  }
  if (port_ <= 0) throw std::runtime_error("fake service: cannot bind " + host_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeService::handle(const httplib::Request& req, httplib::Response& res) {
  ReceivedRequest got{req.method, req.path, {}, req.body, req.remote_port};
  for (const auto& [name, value] : req.headers) got.headers.emplace_back(lower(name), value);
  const std::string endpoint = endpoint_of(req.path);
  std::optional<Failure> failure;
  std::optional<ScriptedReply> reply;
  {
    util::LockGuard lock(mutex_);
    received_.push_back(got);
    if (auto it = failures_.find(endpoint); it != failures_.end() && !it->second.empty()) {
      failure = it->second.front();
      it->second.pop_front();
    } else {
      for (const auto& [path, r] : replies_) {
        if (path == req.path) reply = r;
      }
    }
  }
  if (!failure && !reply && req.path.starts_with(kApiPrefix)) reply = radio_.answer(endpoint, got);
  pass_latch(endpoint);
  if (failure == Failure::Drop) {
    break_off_reply(port_, req.remote_port);
    res.status = 500;
  } else if (failure == Failure::Status500) {
    send(ScriptedReply(500, R"({"code":"internal_error","detail":"scripted failure"})"), res);
  } else if (reply) {
    send(*reply, res);
  } else {
    res.status = 404;
  }
}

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

FakeService::~FakeService() {
  {
    util::LockGuard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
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
    it->second.let_go.insert(it->second.waiting.begin(), it->second.waiting.end());
  }
  changed_.notify_all();
}

std::size_t FakeService::held(std::string_view endpoint) const {
  util::LockGuard lock(mutex_);
  auto it = latches_.find(endpoint);
  if (it == latches_.end()) return 0;
  return it->second.waiting.size() - it->second.let_go.size();
}

bool FakeService::wait_held(std::string_view endpoint, std::size_t count,
                            std::chrono::milliseconds limit) const {
  util::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, limit, [&]() REQUIRES(mutex_) {
    auto it = latches_.find(endpoint);
    return it != latches_.end() && it->second.waiting.size() - it->second.let_go.size() >= count;
  });
}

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
