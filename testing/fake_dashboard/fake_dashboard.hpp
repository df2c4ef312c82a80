#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/util/mutex.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/fake_service/scripted_reply.hpp"
#include "testing/tls/test_ca.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace korvale::testkit {

// The dashboard side of the service played by an in-process HTTP or HTTPS server on a loopback
// address, under "/api/v3/broadcaster/cloud/". Its model: "link/start/" hands out a device code;
// "link/poll/" answers 202 until the test approves (then 200 with the token once), denies (403)
// or expires (410) the code; "heartbeat/" takes the bearer of an approved token (else 401) and
// answers with the queued commands until a heartbeat lists them as executed; "unlink/" forgets
// the token. Every request is recorded. A scripted reply of an endpoint comes before the model
// (one-shot ones first); a held endpoint keeps its replies back until the test lets them go.
// Endpoints are named by their path under the prefix ("heartbeat/"). Every method is safe while
// requests arrive, from any thread.
class FakeDashboard {
 public:
  static constexpr std::string_view kPrefix = "/api/v3/broadcaster/cloud/";
  static constexpr std::string_view kVerificationUrl = "https://dashboard.example/link";

  static std::unique_ptr<FakeDashboard> start(const std::string& host = "127.0.0.1");
  static std::unique_ptr<FakeDashboard> start_tls(const TestCa::Issued& identity,
                                                  const std::string& host = "127.0.0.1");
  // The dashboard beside the broadcasting service, at the service's address (plain or TLS, as
  // the service is): it answers every path under kPrefix there. The service must outlive it;
  // its end lets held replies go and waits until the service has no request of it left.
  static std::unique_ptr<FakeDashboard> start_on(FakeService& service);
  ~FakeDashboard();
  FakeDashboard(const FakeDashboard&) = delete;
  FakeDashboard& operator=(const FakeDashboard&) = delete;

  // "http://127.0.0.1:<port>" or "https://…": the backend URL, without the prefix.
  std::string url() const;
  int port() const { return port_; }

  // The model. Codes are "device-code-<n>" and "USER-<n>" from 1 on.
  void offer(double expires_in, double interval);  // the lifetimes link/start announces
  void approve(std::string token, std::string device_id, std::optional<std::string> email);
  void deny();
  void expire();
  void queue_command(std::string id, std::string type);
  // While kept, the queued commands stay listed whatever the heartbeats report as executed (as
  // when the device is gone before its report arrives).
  void keep_commands_listed(bool keep);
  void set_next_heartbeat(std::optional<double> seconds);
  void revoke();  // the approved token is refused from now on
  // A token the service gave out before (a device linked earlier): heartbeats carrying it are
  // accepted.
  void accept_token(std::string token);
  // The tokens the heartbeats are accepted with.
  std::set<std::string> tokens() const;

  // Scripts: a standing reply of the endpoint in place of the model, or `count` one-shot replies
  // before whatever comes next.
  void on(std::string_view endpoint, ScriptedReply reply);
  void clear(std::string_view endpoint);
  void next(std::string_view endpoint, ScriptedReply reply, int count = 1);

  // Latches, as on the fake broadcasting service.
  void hold(std::string_view endpoint);
  bool release_one(std::string_view endpoint);
  void release(std::string_view endpoint);
  bool wait_held(std::string_view endpoint, std::size_t count,
                 std::chrono::milliseconds limit = kWaitLimit) const;

  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requests(std::string_view endpoint) const;

 private:
  struct Latch {
    bool closed = false;
    std::deque<std::uint64_t> waiting;
    std::set<std::uint64_t> let_go;
  };
  enum class Code { pending, approved, taken, denied, expired };
  struct Grant {
    std::string token;
    std::string device_id;
    std::optional<std::string> email;
  };

  FakeDashboard(std::unique_ptr<httplib::Server> server, std::string host, bool tls);
  explicit FakeDashboard(FakeService& beside);
  void serve();
  void handle(const httplib::Request& req, httplib::Response& res);
  ScriptedReply model(const std::string& endpoint, const ReceivedRequest& got) REQUIRES(mutex_);
  ScriptedReply poll(const ReceivedRequest& got) REQUIRES(mutex_);
  ScriptedReply heartbeat(const ReceivedRequest& got) REQUIRES(mutex_);
  ScriptedReply unlink(const ReceivedRequest& got) REQUIRES(mutex_);
  std::optional<std::string> bearer_token(const ReceivedRequest& got) const REQUIRES(mutex_);
  void pass_latch(const std::string& endpoint);

  std::unique_ptr<httplib::Server> server_;  // none beside a service
  FakeService* beside_ = nullptr;
  std::string host_;
  bool tls_ = false;
  int port_ = 0;
  mutable util::Mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::vector<ReceivedRequest> received_ GUARDED_BY(mutex_);
  std::map<std::string, ScriptedReply, std::less<>> standing_ GUARDED_BY(mutex_);
  std::map<std::string, std::deque<ScriptedReply>, std::less<>> one_shot_ GUARDED_BY(mutex_);
  std::map<std::string, Latch, std::less<>> latches_ GUARDED_BY(mutex_);
  std::uint64_t tickets_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // The model.
  double expires_in_ GUARDED_BY(mutex_) = 900;
  double interval_ GUARDED_BY(mutex_) = 5;
  int codes_ GUARDED_BY(mutex_) = 0;
  std::map<std::string, Code> code_state_ GUARDED_BY(mutex_);
  std::optional<Grant> grant_ GUARDED_BY(mutex_);
  std::set<std::string> tokens_ GUARDED_BY(mutex_);
  std::vector<std::pair<std::string, std::string>> commands_ GUARDED_BY(mutex_);
  bool keep_listed_ GUARDED_BY(mutex_) = false;
  std::optional<double> next_heartbeat_ GUARDED_BY(mutex_) = 60;
  std::thread thread_;
};

}  // namespace korvale::testkit
