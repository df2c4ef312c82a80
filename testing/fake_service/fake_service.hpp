#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/mutex.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/radio_model.hpp"
#include "testing/fake_service/scripted_reply.hpp"
#include "testing/tls/test_ca.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace korvale::testkit {

// The broadcasting service played by an in-process HTTP or HTTPS server on a loopback address.
// It records every request and answers it, in this order: with a scripted failure (fail_next),
// with the scripted reply of its path (on, on_api), with the radio model (radio()), else 404.
// The answer is made when the request arrives (the model changes then); a held endpoint keeps
// it back until the test lets it go. Endpoints are named as under the broadcaster interface
// ("heartbeat/"); a path outside it is its own endpoint name ("/other").
// Every method is safe while requests arrive, from any thread.
class FakeService {
 public:
  static constexpr std::string_view kApiPrefix = "/api/v3/broadcaster/";

  enum class Failure {
    Status500,  // 500 with an error body
    Drop,       // the status line alone, then the connection closes
  };

  static std::unique_ptr<FakeService> start(const std::string& host = "127.0.0.1");
  // HTTPS presenting the given certificate (issued by a TestCa).
  static std::unique_ptr<FakeService> start_tls(const TestCa::Issued& identity,
                                                const std::string& host = "127.0.0.1");
  // Lets every held reply go, then stops the server.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:<port>" or "https://…", without a trailing "/".
  std::string url() const;
  int port() const { return port_; }

  void on(const std::string& path, ScriptedReply reply);
  // A path under the broadcaster interface, e.g. on_api("heartbeat/", …).
  void on_api(std::string_view endpoint, ScriptedReply reply);

  RadioModel& radio() { return radio_; }

  // Latches: from hold() on, the endpoint's replies wait. release_one() lets the oldest held
  // reply go (false when none is held) and keeps holding; release() lets all go and stops
  // holding. wait_held() waits until at least `count` replies are held (false at the limit).
  void hold(std::string_view endpoint);
  bool release_one(std::string_view endpoint);
  void release(std::string_view endpoint);
  std::size_t held(std::string_view endpoint) const;
  bool wait_held(std::string_view endpoint, std::size_t count,
                 std::chrono::milliseconds limit = kWaitLimit) const;

  // The next `count` requests of the endpoint fail this way; the model never sees them.
  void fail_next(std::string_view endpoint, Failure how, int count = 1);

  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requests(std::string_view endpoint) const;

  // A route of its own for every path under `prefix` (e.g. the dashboard's, beside the service at
  // the same address): such requests reach only the route, before the scripts, the failures and
  // the model, and are not recorded here. A later mount of the same prefix replaces it.
  // unmount() removes it and waits until the requests it is answering have been answered.
  using Route = std::function<void(const httplib::Request&, httplib::Response&)>;
  void mount(std::string prefix, Route route);
  void unmount(std::string_view prefix);

  // A service on the given port, e.g. the port of one that was stopped, as a service that
  // comes back at its address. Throws when the port cannot be bound.
  static std::unique_ptr<FakeService> start_at(int port, const std::string& host = "127.0.0.1");

  // An outage of this service: go_down() closes the port and every open connection (a held
  // reply is let go first), come_back() listens on the same port again. The model, the scripts
  // and the recorded requests stay as they were. come_back() throws when the port cannot be
  // bound again.
  void go_down();
  void come_back();

 private:
  struct Latch {
    bool closed = false;
    std::deque<std::uint64_t> waiting;  // tickets in arrival order
    std::set<std::uint64_t> let_go;
  };
  struct Mounted {
    std::string prefix;
    std::shared_ptr<const Route> route;
    std::size_t in_flight = 0;
  };

  FakeService(std::unique_ptr<httplib::Server> server, std::string host, bool tls);
  void serve(int port = 0);  // 0: any free port
  void listen(int port);     // 0: any free port
  void handle(const httplib::Request& req, httplib::Response& res);
  // Waits while the endpoint is held; returns at once when it is not.
  void pass_latch(const std::string& endpoint);

  std::unique_ptr<httplib::Server> server_;
  std::string host_;
  bool tls_;
  int port_ = 0;
  RadioModel radio_;
  mutable util::Mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::vector<std::pair<std::string, ScriptedReply>> replies_ GUARDED_BY(mutex_);
  std::vector<ReceivedRequest> received_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<Mounted>> mounts_ GUARDED_BY(mutex_);
  std::map<std::string, Latch, std::less<>> latches_ GUARDED_BY(mutex_);
  std::map<std::string, std::deque<Failure>, std::less<>> failures_ GUARDED_BY(mutex_);
  std::uint64_t tickets_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace korvale::testkit
