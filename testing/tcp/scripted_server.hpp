#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvale::testkit {

// One step of what the scripted server does on a connection.
struct Step {
  enum class Kind { read_until, write, echo, delay, close, reset, hold };
  Kind kind;
  std::string bytes;
  std::chrono::milliseconds pause{0};

  // Reads until `marker` has arrived (or the client closes).
  static Step read_until(std::string marker) { return {Kind::read_until, std::move(marker)}; }
  static Step read_head() { return read_until("\r\n\r\n"); }
  static Step read_line() { return read_until("\n"); }
  static Step write(std::string bytes) { return {Kind::write, std::move(bytes)}; }
  // Writes back everything the connection has received so far, as a server that quotes the
  // request in its answer.
  static Step echo() { return {Kind::echo, {}}; }
  static Step delay(std::chrono::milliseconds pause) { return {Kind::delay, {}, pause}; }
  static Step close() { return {Kind::close, {}}; }  // orderly close (FIN)
  static Step reset() { return {Kind::reset, {}}; }  // abortive close (RST)
  // Keeps reading (and recording) until the client closes or the server stops.
  static Step hold() { return {Kind::hold, {}}; }
};
// A script ends with an orderly close unless it ends with close, reset or hold.
using Script = std::vector<Step>;

// The byte channel a connection is played over: the accepted socket, or TLS over it.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual long read(void* buffer, std::size_t size) = 0;  // < 0: error, 0: end of stream
  virtual long write(const void* buffer, std::size_t size) = 0;
  virtual void finish() {}  // before an orderly close (TLS: the close notification)
};

// What the server saw of one connection.
struct ConnectionRecord {
  std::string received;
  // TLS only: whether the handshake completed, the protocols the client offered (ALPN, in
  // its order) and the server name it sent.
  bool handshake_ok = false;
  std::vector<std::string> offered_alpn;
  std::string sni;
};

// Turns an accepted socket into a channel (e.g. a TLS handshake); nullptr closes the
// connection. Runs on the connection's thread; may fill the TLS fields of the record.
using Wrap = std::function<std::unique_ptr<Channel>(int fd, ConnectionRecord& record)>;

// A loopback TCP server that plays one script per accepted connection, in order, and records
// what it received. Connections beyond the scripts are closed at once. Each connection runs on
// its own thread; the destructor ends them all and joins.
class ScriptedServer {
 public:
  struct Options {
    std::vector<Script> scripts;
    std::string bind = "127.0.0.1";  // or "::1"
    Wrap wrap;                       // empty: plain TCP
    std::uint16_t port = 0;          // 0: any free port
  };

  explicit ScriptedServer(std::vector<Script> scripts);
  explicit ScriptedServer(Options options);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t connections() const;
  // What connection `index` (0-based, in accept order) received so far; empty when none.
  std::string received(std::size_t index) const;
  ConnectionRecord record(std::size_t index) const;
  // Waits until at least `count` connections were accepted.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until every accepted connection has played its script.
  bool wait_idle(std::chrono::milliseconds timeout) const;

 private:
  void accept_loop();
  void play(std::size_t index, int fd);
  bool read_until(std::size_t index, Channel& channel, const std::string& marker,
                  std::size_t& searched);
  void hold(std::size_t index, Channel& channel);
  bool pause(std::chrono::milliseconds how_long);

  Options options_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<ConnectionRecord> records_;
  std::vector<int> fds_;
  std::size_t running_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace korvale::testkit
