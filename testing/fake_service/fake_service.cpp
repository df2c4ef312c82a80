#include "testing/fake_service/fake_service.hpp"

#include <httplib.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace korvale::testkit {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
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

}  // namespace

ScriptedReply ScriptedReply::header(std::string name, std::string value) const {
  ScriptedReply r = *this;
  r.headers.emplace_back(std::move(name), std::move(value));
  return r;
}

ScriptedReply ScriptedReply::typed(std::string type) const {
  ScriptedReply r = *this;
  r.content_type = std::move(type);
  return r;
}

ScriptedReply ScriptedReply::delayed(std::chrono::milliseconds wait) const {
  ScriptedReply r = *this;
  r.delay = wait;
  return r;
}

ScriptedReply ScriptedReply::cut(std::size_t bytes) const {
  ScriptedReply r = *this;
  r.cut_after = bytes;
  return r;
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [n, v] : headers) {
    if (n == key) return v;
  }
  return std::nullopt;
}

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

void FakeService::serve() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest got{req.method, req.path, {}, req.body, req.remote_port};
    for (const auto& [name, value] : req.headers) got.headers.emplace_back(lower(name), value);
    std::optional<ScriptedReply> reply;
    {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(got));
      for (const auto& [path, r] : replies_) {
        if (path == req.path) reply = r;
      }
    }
    if (reply) {
      send(*reply, res);
    } else {
      res.status = 404;
    }
  };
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
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("fake service: cannot bind " + host_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeService::url() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return std::string(tls_ ? "https://" : "http://") + (v6 ? "[" + host_ + "]" : host_) + ":" +
         std::to_string(port_);
}

void FakeService::on(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  std::erase_if(replies_, [&](const auto& r) { return r.first == path; });
  replies_.emplace_back(path, std::move(reply));
}

void FakeService::on_api(std::string_view endpoint, ScriptedReply reply) {
  on(std::string(kApiPrefix) + std::string(endpoint), std::move(reply));
}

std::vector<ReceivedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace korvale::testkit
