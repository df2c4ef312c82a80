#pragma once
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/util/mutex.hpp"
#include "testing/fake_service/scripted_reply.hpp"

namespace httplib {
class Server;
}

namespace korvale::testkit {

// A crash-report service on 127.0.0.1: every request is logged (its path with the query as
// sent) and answered 200 with an event id. Any thread.
class FakeCrashEndpoint {
 public:
  static std::unique_ptr<FakeCrashEndpoint> start();
  ~FakeCrashEndpoint();
  FakeCrashEndpoint(const FakeCrashEndpoint&) = delete;
  FakeCrashEndpoint& operator=(const FakeCrashEndpoint&) = delete;

  // "http://<key>@127.0.0.1:<port>/<project>".
  std::string dsn(const std::string& key = "publickey", const std::string& project = "42") const;
  int port() const { return port_; }

  std::vector<ReceivedRequest> requests() const;

 private:
  explicit FakeCrashEndpoint(std::unique_ptr<httplib::Server> server);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  mutable util::Mutex mutex_;
  std::vector<ReceivedRequest> received_ GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace korvale::testkit
