#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/util/mutex.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/scripted_reply.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace korvale::testkit {

// What the fake update host answers on one path.
struct HostedReply {
  int status = 200;
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  std::string content_type = "application/json";
  // Announce this length and send the body followed by zero bytes up to it.
  std::optional<std::size_t> announced;
  bool chunked = false;                    // no Content-Length: the body in 64 KiB chunks
  std::optional<std::size_t> stall_after;  // send so many bytes, then nothing until stopped

  static HostedReply json(std::string text, int status = 200);
  static HostedReply bytes(std::shared_ptr<const std::string> body);
};

// The maker's update host played in-process over plain HTTP on 127.0.0.1: scripted replies
// per path (404 for the rest), latches that hold a path's replies until the test lets them go,
// and a log of every request. Bodies are sent from the shared bytes, never copied. Every
// method is safe while requests arrive, from any thread.
class FakeUpdateHost {
 public:
  static std::unique_ptr<FakeUpdateHost> start();
  ~FakeUpdateHost();
  FakeUpdateHost(const FakeUpdateHost&) = delete;
  FakeUpdateHost& operator=(const FakeUpdateHost&) = delete;

  std::string url(std::string_view path) const;  // "http://127.0.0.1:<port><path>"

  void serve(std::string path, HostedReply reply);

  void hold(std::string path);
  void release(std::string_view path);
  bool wait_held(std::string_view path, std::size_t count,
                 std::chrono::milliseconds limit = kWaitLimit) const;

  std::vector<ReceivedRequest> requests(std::string_view path) const;

 private:
  FakeUpdateHost();
  void handle(const httplib::Request& req, httplib::Response& res);
  bool stopping() const;

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  mutable util::Mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::map<std::string, HostedReply, std::less<>> replies_ GUARDED_BY(mutex_);
  std::map<std::string, bool, std::less<>> held_ GUARDED_BY(mutex_);
  std::map<std::string, std::size_t, std::less<>> waiting_ GUARDED_BY(mutex_);
  std::vector<ReceivedRequest> received_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace korvale::testkit
