#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvale::testkit {

// An HTTP proxy on loopback that a program reaches through `https_proxy`. It opens a CONNECT
// tunnel only for the routes it was given ("host:port" as the client names it, to a loopback
// port) and answers every other request 403. It records each request line in arrival order.
// Each connection runs on its own thread; the destructor ends them all and joins.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::map<std::string, std::uint16_t> routes);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string url() const;
  // The first line of each request ("CONNECT host:443 HTTP/1.1").
  std::vector<std::string> requests() const;

 private:
  void accept_loop();
  void serve(int client);

  std::map<std::string, std::uint16_t> routes_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // readable once the proxy stops
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace korvale::testkit
