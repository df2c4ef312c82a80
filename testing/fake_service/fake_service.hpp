#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/tls/test_ca.hpp"

namespace httplib {
class Server;
}

namespace korvale::testkit {

// One request as the fake service received it.
struct ReceivedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;                                          // the exact bytes
  int remote_port = 0;  // the client's end: equal for requests on one connection

  // The first value of a header (name in any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// What the fake answers on one path: ScriptedReply(409, R"({"code":"x"})").header("A", "b").
struct ScriptedReply {
  int status;
  std::string body;
  std::string content_type = "application/json";  // empty: no content type
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};    // waited before the reply head is sent
  std::optional<std::size_t> cut_after;  // announce the whole body, send so many bytes, hang up

  explicit ScriptedReply(int code = 200, std::string content = {})
      : status(code), body(std::move(content)) {}
  ScriptedReply header(std::string name, std::string value) const;
  ScriptedReply typed(std::string type) const;
  ScriptedReply delayed(std::chrono::milliseconds wait) const;
  ScriptedReply cut(std::size_t bytes) const;
};

// The broadcasting service played by an in-process HTTP or HTTPS server on a loopback address:
// it records every request and answers each path with its scripted reply (404 when none).
// Scripting and reading the record are safe while requests arrive.
class FakeService {
 public:
  static constexpr std::string_view kApiPrefix = "/api/v3/broadcaster/";

  static std::unique_ptr<FakeService> start(const std::string& host = "127.0.0.1");
  // HTTPS presenting the given certificate (issued by a TestCa).
  static std::unique_ptr<FakeService> start_tls(const TestCa::Issued& identity,
                                                const std::string& host = "127.0.0.1");
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:<port>" or "https://…", without a trailing "/".
  std::string url() const;
  int port() const { return port_; }

  void on(const std::string& path, ScriptedReply reply);
  // A path under the broadcaster interface, e.g. on_api("heartbeat/", …).
  void on_api(std::string_view endpoint, ScriptedReply reply);

  std::vector<ReceivedRequest> requests() const;

 private:
  FakeService(std::unique_ptr<httplib::Server> server, std::string host, bool tls);
  void serve();

  std::unique_ptr<httplib::Server> server_;
  std::string host_;
  bool tls_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, ScriptedReply>> replies_;
  std::vector<ReceivedRequest> received_;
  std::thread thread_;
};

}  // namespace korvale::testkit
