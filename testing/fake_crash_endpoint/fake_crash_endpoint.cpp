/*
 * Runs an HTTP server on its own thread that records each POST and gives a fixed reply. Handlers
 * append to the log under the mutex, and requests() returns a copy taken under the same mutex, so
 * a test can read it while reports arrive.
 */
#include "testing/fake_crash_endpoint/fake_crash_endpoint.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace korvale::testkit {
namespace {

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

FakeCrashEndpoint::FakeCrashEndpoint(std::unique_ptr<httplib::Server> server)
    : server_(std::move(server)) {}

std::unique_ptr<FakeCrashEndpoint> FakeCrashEndpoint::start() {
  std::unique_ptr<FakeCrashEndpoint> e(new FakeCrashEndpoint(std::make_unique<httplib::Server>()));
  // Handlers and the thread capture the raw pointer, which stays valid when the unique_ptr is
  // moved to the caller.
  auto* self = e.get();
  // A connection that idles in the client's pool must not hold up stopping the server.
  e->server_->set_keep_alive_timeout(1);
  e->server_->Post(".*", [self](const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest got{req.method, req.target, {}, req.body, req.remote_port};
    for (const auto& [name, value] : req.headers) got.headers.emplace_back(lower(name), value);
    {
      util::LockGuard lock(self->mutex_);
      self->received_.push_back(std::move(got));
    }
    res.status = 200;
    res.set_content(R"({"id":"fake"})", "application/json");
  });
  // Binding first makes the port known before the thread listens; the loop below then waits until
  // the server runs, so a caller can connect at once.
  e->port_ = e->server_->bind_to_any_port("127.0.0.1");
  if (e->port_ <= 0) throw std::runtime_error("fake crash endpoint: no port");
  e->thread_ = std::thread([self] { self->server_->listen_after_bind(); });
  while (!e->server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return e;
}

FakeCrashEndpoint::~FakeCrashEndpoint() {
  // Stopping makes listen_after_bind return, so the join can finish before the members the
  // handlers use are destroyed.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeCrashEndpoint::dsn(const std::string& key, const std::string& project) const {
  return "http://" + key + "@127.0.0.1:" + std::to_string(port_) + "/" + project;
}

std::vector<ReceivedRequest> FakeCrashEndpoint::requests() const {
  util::LockGuard lock(mutex_);
  return received_;
}

}  // namespace korvale::testkit
