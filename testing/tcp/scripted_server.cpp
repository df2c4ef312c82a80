/*
 * Plays one script per accepted connection and records what arrives. An acceptor thread polls the
 * listener and a wake pipe, numbers each connection and starts a thread that runs the steps over a
 * plain or wrapped channel, then ends the connection. Records, descriptors, the running count and
 * the stop flag are shared under one mutex; a condition variable announces accepted and finished
 * connections and the stop. The destructor sets the flag, cuts the open sockets, wakes and joins
 * the acceptor, and only then joins the connection threads.
 */
#include "testing/tcp/scripted_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace korvale::testkit {

namespace {

class PlainChannel : public Channel {
 public:
  explicit PlainChannel(int fd) : fd_(fd) {}
  long read(void* buffer, std::size_t size) override { return ::recv(fd_, buffer, size, 0); }
  long write(const void* buffer, std::size_t size) override {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // by default end the test process.
    return ::send(fd_, buffer, size, MSG_NOSIGNAL);
  }

 private:
  int fd_;
};

// Listens on `port` of `bind` (0: any free port) and sets `port` to the one it listens on.
int make_listener(const std::string& bind, std::uint16_t& port) {
  const bool v6 = bind.find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, bind.c_str(), &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, bind.c_str(), &a->sin_addr);
    length = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed on " + bind + " port " + std::to_string(port));
  }
  // With port 0 the kernel picks the port at bind, so the number has to be read back from the
  // socket.
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

// A write may take only part of the bytes, so the rest is offered again. A failure ends the loop
// silently, and the script goes on with its next step.
void write_all(Channel& channel, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = channel.write(bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Script> scripts)
    : ScriptedServer(Options{std::move(scripts), "127.0.0.1", {}, 0}) {}

ScriptedServer::ScriptedServer(Options options) : options_(std::move(options)) {
  port_ = options_.port;
  listener_ = make_listener(options_.bind, port_);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    // The flag is set under the mutex, so a thread in pause() can't check it and then miss the
    // notification. Shutting the sockets down makes blocked reads return, which the joins below
    // depend on.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : fds_) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
  }
  changed_.notify_all();
  (void)!::write(wake_[1], "x", 1);
  // Once the acceptor is gone threads_ no longer grows, so it can be walked without the lock,
  // which the finishing threads still need.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::size_t ScriptedServer::connections() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::string ScriptedServer::received(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < records_.size() ? records_[index].received : std::string();
}

ConnectionRecord ScriptedServer::record(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < records_.size() ? records_[index] : ConnectionRecord{};
}

bool ScriptedServer::wait_for_connections(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
}

bool ScriptedServer::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Also true before the first connection, so wait for the expected number of connections first.
  return changed_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void ScriptedServer::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    const std::size_t index = records_.size();
    records_.emplace_back();
    // Once stopping, the destructor may already have walked fds_ and would never shut this socket
    // down, so the connection is refused. The -1 keeps fds_ and records_ at the same index.
    if (stopping_ || index >= options_.scripts.size()) {
      fds_.push_back(-1);
      ::close(fd);
      changed_.notify_all();
      continue;
    }
    fds_.push_back(fd);
    ++running_;
    threads_.emplace_back([this, index, fd] { play(index, fd); });
    changed_.notify_all();
  }
}

bool ScriptedServer::pause(std::chrono::milliseconds how_long) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, how_long, [this] { return stopping_; });
}

bool ScriptedServer::read_until(std::size_t index, Channel& channel, const std::string& marker,
                                std::size_t& searched) {
  char buffer[4096];
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      const std::string& got = records_[index].received;
      // The search resumes behind the previous match: with "a\nb\n" received, the first
      // read_line() leaves searched at 2 and the second at 4 without another read.
      if (const auto at = got.find(marker, searched); at != std::string::npos) {
        searched = at + marker.size();
        return true;
      }
    }
    // Reads without the lock, so received() and the other connections aren't blocked. records_ is
    // indexed afresh afterwards because an accept may have moved its elements.
    const long n = channel.read(buffer, sizeof buffer);
    if (n <= 0) return false;
    std::lock_guard lock(mutex_);
    records_[index].received.append(buffer, static_cast<std::size_t>(n));
  }
}

void ScriptedServer::hold(std::size_t index, Channel& channel) {
  char buffer[4096];
  for (;;) {
    const long n = channel.read(buffer, sizeof buffer);
    if (n <= 0) return;
    std::lock_guard lock(mutex_);
    records_[index].received.append(buffer, static_cast<std::size_t>(n));
  }
}

void ScriptedServer::play(std::size_t index, int fd) {
  std::unique_ptr<Channel> channel;
  if (options_.wrap) {
    // The wrap fills a local record without the lock, since an accept may reallocate records_
    // meanwhile.
    ConnectionRecord tls;
    channel = options_.wrap(fd, tls);
    std::lock_guard lock(mutex_);
    records_[index].handshake_ok = tls.handshake_ok;
    records_[index].offered_alpn = tls.offered_alpn;
    records_[index].sni = tls.sni;
  } else {
    channel = std::make_unique<PlainChannel>(fd);
  }
  Step::Kind ending = Step::Kind::close;
  if (channel) {
    std::size_t searched = 0;
    for (const Step& step : options_.scripts[index]) {
      ending = step.kind;
      switch (step.kind) {
        case Step::Kind::read_until:
          read_until(index, *channel, step.bytes, searched);
          break;
        case Step::Kind::write:
          write_all(*channel, step.bytes);
          break;
        case Step::Kind::echo:
          write_all(*channel, received(index));
          break;
        case Step::Kind::delay:
          pause(step.pause);
          break;
        case Step::Kind::hold:
          hold(index, *channel);
          break;
        case Step::Kind::close:
        case Step::Kind::reset:
          break;
      }
      if (step.kind == Step::Kind::close || step.kind == Step::Kind::reset) break;
    }
    if (ending != Step::Kind::close && ending != Step::Kind::reset && ending != Step::Kind::hold) {
      ending = Step::Kind::close;
    }
  }
  if (ending == Step::Kind::reset) {
    // Linger with a zero time-out makes the close() below send a reset rather than a FIN.
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  } else if (channel) {
    // An orderly end: our FIN first, then let the client finish, so that unread bytes of the
    // client never turn the close into a reset.
    channel->finish();
    ::shutdown(fd, SHUT_WR);
    // The limit applies to each recv, so two seconds of silence end the drain.
    const timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }
  // The channel goes before its descriptor, and the slot is cleared under the lock before close(),
  // so the destructor can't shut down a reused descriptor number.
  channel.reset();
  std::lock_guard lock(mutex_);
  fds_[index] = -1;
  ::close(fd);
  --running_;
  changed_.notify_all();
}

}  // namespace korvale::testkit
