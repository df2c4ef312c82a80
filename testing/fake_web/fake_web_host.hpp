#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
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

// How a reply's body goes out.
enum class Delivery {
  whole,    // with its length
  chunked,  // without a length, in chunks of 64 KiB
  stalled,  // its length announced, the first `cut_after` bytes sent, then nothing until the
            // host stops or the client goes away
};

// A plain web host on a loopback address (the maker's release, update and statistics sites as
// the program meets them): paths answer scripted replies (standing, or one-shot ones first), an
// unknown path answers 404; every request is recorded; a held path keeps its replies back until
// the test lets them go. Every method is safe while requests arrive, from any thread.
class FakeWebHost {
 public:
  static std::unique_ptr<FakeWebHost> start(const std::string& host = "127.0.0.1");
  ~FakeWebHost();
  FakeWebHost(const FakeWebHost&) = delete;
  FakeWebHost& operator=(const FakeWebHost&) = delete;

  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path = "") const;
  int port() const { return port_; }

  void on(std::string_view path, ScriptedReply reply, Delivery delivery = Delivery::whole);
  void next(std::string_view path, ScriptedReply reply, int count = 1,
            Delivery delivery = Delivery::whole);
  void clear(std::string_view path);

  void hold(std::string_view path);
  bool release_one(std::string_view path);
  void release(std::string_view path);
  bool wait_held(std::string_view path, std::size_t count,
                 std::chrono::milliseconds limit = kWaitLimit) const;

  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requests(std::string_view path) const;
  // True once the path has received `count` requests.
  bool wait_requests(std::string_view path, std::size_t count,
                     std::chrono::milliseconds limit = kWaitLimit) const;

 private:
  struct Planned {
    ScriptedReply reply;
    Delivery delivery = Delivery::whole;
  };
  struct Latch {
    bool closed = false;
    std::deque<std::uint64_t> waiting;
    std::set<std::uint64_t> let_go;
  };

  FakeWebHost(std::unique_ptr<httplib::Server> server, std::string host);
  void serve();
  void handle(const httplib::Request& req, httplib::Response& res);
  void pass_latch(const std::string& path);
  void deliver(const Planned& planned, httplib::Response& res);
  bool stopping() const;

  std::unique_ptr<httplib::Server> server_;
  std::string host_;
  int port_ = 0;
  mutable util::Mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::vector<ReceivedRequest> received_ GUARDED_BY(mutex_);
  std::map<std::string, Planned, std::less<>> standing_ GUARDED_BY(mutex_);
  std::map<std::string, std::deque<Planned>, std::less<>> one_shot_ GUARDED_BY(mutex_);
  std::map<std::string, Latch, std::less<>> latches_ GUARDED_BY(mutex_);
  std::uint64_t tickets_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace korvale::testkit
