/*
 * Runs a real icecast2 process for tests and talks to it over plain sockets. The constructor
 * prepares the directory, the log folder and the TLS identity; start() then picks ports, writes
 * the config, spawns the process and waits until it is ready, repeating these steps when an
 * attempt fails. pid_ tells whether there is a process to stop, and port_ stays 0 until the first
 * start has chosen ports. Readiness is judged from the two log files, counted from their sizes at
 * launch, together with a connection to each port. http_get(), listen() and wait_for_mount() need
 * a started server, since they connect to port_.
 */
#include "testing/icecast/icecast_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <random>
#include <thread>

#include "testing/files.hpp"

// Handed to posix_spawnp, so the server inherits the test's environment, PATH included.
extern char** environ;

namespace korvale::testkit {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The account that the Debian package runs the server as.
constexpr const char* kUser = "icecast2";
constexpr const char* kGroup = "icecast";

// Fills `address` for the caller's bind or connect and returns a new TCP socket, which the caller
// must close. The host has to be a numeric IPv4 address, because inet_pton resolves no names.
// SOCK_CLOEXEC keeps the descriptor out of the spawned server.
int server_socket(const std::string& host, std::uint16_t port, sockaddr_in& address) {
  address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int loopback_socket(std::uint16_t port, sockaddr_in& address) {
  return server_socket("127.0.0.1", port, address);
}

// Tests a port by binding it and giving it up at once. The answer holds only for that moment, so
// start() still has to cope with a port lost before the server binds it.
bool port_free(std::uint16_t port) {
  sockaddr_in address;
  const int fd = loopback_socket(port, address);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// True when something accepts a TCP connection there; it cannot tell who is listening, so
// wait_ready() also reads the logs.
bool port_answers(const std::string& host, std::uint16_t port) {
  sockaddr_in address;
  const int fd = server_socket(host, port, address);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Fixed ports are taken below the kernel's ephemeral range (32768 and up by default): a port
// handed to some client's outgoing connection meanwhile would make a restart fail to bind.
std::uint16_t pick_ports() {
  std::mt19937 random(std::random_device{}());
  // The highest base, 32000, leads to ports 32000 to 32002, still below the ephemeral range.
  std::uniform_int_distribution<int> base(20000, 32000);
  for (int i = 0; i < 100; ++i) {
    const auto p = static_cast<std::uint16_t>(base(random));
    // The server needs three ports in a row: p for HTTP, p + 1 for Shoutcast and p + 2 for TLS.
    // One taken port rejects the whole group.
    if (port_free(p) && port_free(p + 1) && port_free(p + 2)) return p;
  }
  // Zero stands for "none found"; start() turns it into an error.
  return 0;
}

// Makes option values fit for the text of an XML element. A password such as a<b&c becomes
// a&lt;b&amp;c, where the raw form would break the config.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string base64(const std::string& bytes) {
  // Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a NUL. For 5 bytes
  // that is 4 * (7 / 3) + 1 = 9; the call returns 8 and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool as_root() { return geteuid() == 0; }

// Hands a path to the server's account, which it runs as after dropping root.
void give_to_server(const std::filesystem::path& path) {
  // Without root a chown to another account is not possible, and the server then runs as the
  // test's own user anyway.
  if (!as_root()) return;
  const passwd* user = getpwnam(kUser);
  const group* grp = getgrnam(kGroup);
  if (user && grp) (void)!chown(path.c_str(), user->pw_uid, grp->gr_gid);
}

// Serves the log files, which do not exist before the first launch. The catch covers a file that
// is there for the check but cannot be opened afterwards.
std::string read_or_empty(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  try {
    return read_file(path);
  } catch (...) {
    return {};
  }
}

}  // namespace

IcecastServer::IcecastServer(Options options) : options_(std::move(options)) {
  // The server's account must reach its files below the test's private directory.
  chmod(dir_.path().c_str(), 0755);
  // The error log goes into this folder, so it must exist and belong to the server's account
  // before the first launch.
  std::filesystem::create_directory(dir_ / "log");
  give_to_server(dir_ / "log");
  ca_.write_cert(ca_file());
  const auto identity = ca_.issue({"localhost", "127.0.0.1"});
  // The config names this one file as the certificate, so it carries both the certificate and its
  // private key.
  write_file(dir_ / "server.pem", identity.cert_pem + identity.key_pem);
  chmod((dir_ / "server.pem").c_str(), 0600);
  // With mode 0600 only the owner can read the key; as root, the file must change hands or the
  // server could not load it after dropping its rights.
  give_to_server(dir_ / "server.pem");
}

// This body runs before the members are destroyed, so the process has ended by the time dir_ goes
// away.
IcecastServer::~IcecastServer() { stop(); }

// Writes the config from the options and the present port_. It has to run again whenever port_
// changes, and before launch(), which passes the file to the server.
void IcecastServer::write_config() const {
  // The changeowner element makes the server drop root, so it appears only when the test runs as
  // root. It is markup itself and therefore goes in without escaping.
  const std::string owner =
      as_root() ? fmt::format("<changeowner><user>{}</user><group>{}</group></changeowner>", kUser,
                              kGroup)
                : "";
  const std::string config = fmt::format(
      R"(<icecast>
  <location>test</location>
  <admin>test@localhost</admin>
  <hostname>{address}</hostname>
  <limits>
    <clients>64</clients>
    <sources>16</sources>
    <source-timeout>{timeout}</source-timeout>
    <header-timeout>15</header-timeout>
  </limits>
  <authentication>
    <source-password>{source}</source-password>
    <admin-user>admin</admin-user>
    <admin-password>{admin}</admin-password>
  </authentication>
  <listen-socket>
    <port>{port}</port>
    <bind-address>{address}</bind-address>
    <shoutcast-mount>{shoutcast}</shoutcast-mount>
  </listen-socket>
  <listen-socket>
    <port>{tls_port}</port>
    <bind-address>{address}</bind-address>
    <ssl>1</ssl>
  </listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <logdir>{dir}/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
    <ssl-certificate>{dir}/server.pem</ssl-certificate>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
  <security>
    <chroot>0</chroot>
    {owner}
  </security>
</icecast>
)",
      fmt::arg("timeout", options_.source_timeout_s),
      fmt::arg("source", xml_escape(options_.source_password)),
      fmt::arg("admin", xml_escape(options_.admin_password)), fmt::arg("port", port_),
      fmt::arg("shoutcast", xml_escape(options_.shoutcast_mount)), fmt::arg("tls_port", tls_port()),
      fmt::arg("dir", dir_.path().string()), fmt::arg("owner", owner),
      fmt::arg("address", options_.address));
  write_file(dir_ / "icecast.xml", config);
}

std::expected<void, std::string> IcecastServer::start() {
  // A second start() while a process is held changes nothing and counts as success.
  if (running()) return {};
  // Read once before the loop, because the first attempt already sets port_. Read inside, it would
  // turn later attempts into restarts that keep the taken ports.
  const bool first = port_ == 0;
  std::string last_error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (first) port_ = pick_ports();
    if (port_ == 0) return std::unexpected("icecast2: no free loopback ports");
    write_config();
    auto launched = launch();
    if (launched) launched = wait_ready();
    if (launched) return {};
    last_error = launched.error();
    // A server that could not get all its ports may still be alive and must end before the next
    // attempt. If it never started or was already reaped, pid_ is -1 and this does nothing.
    stop();
    // A port taken meanwhile by another test: new ports on the first start, a short wait on
    // a restart (the old server's sockets may still be closing).
    if (!first) std::this_thread::sleep_for(200ms);
  }
  return std::unexpected(last_error);
}

// The order is fixed: log_sizes_at_launch_ uses the same indexes.
std::array<std::filesystem::path, 2> IcecastServer::logs() const {
  return {dir_ / "stdout.log", dir_ / "log" / "error.log"};
}

std::string IcecastServer::since_launch() const {
  std::string text;
  const auto paths = logs();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // With 500 bytes at launch and 620 now, the last 120 are taken; with only 80 now, the file is
    // taken from its beginning.
    const std::string log = read_or_empty(paths[i]);
    // A log shorter than before was started anew.
    text += log.substr(log.size() >= log_sizes_at_launch_[i] ? log_sizes_at_launch_[i] : 0);
  }
  return text;
}

std::expected<void, std::string> IcecastServer::launch() {
  const auto paths = logs();
  // The sizes must be noted before the spawn. Otherwise the new server's first lines would count
  // as old, and a "server started" from an earlier run could not be told apart from the new one.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    log_sizes_at_launch_[i] = read_or_empty(paths[i]).size();
  }
  const std::string out = paths[0].string();
  std::string config = (dir_ / "icecast.xml").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in this order in the child: stdout must be opened before stderr is made a
  // copy of it. O_APPEND keeps the output of earlier launches, which log_text() shows too.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The launcher's words come first, so a launcher of {"ip", "netns", "exec", "ns1"} gives `ip
  // netns exec ns1 icecast2 -c <config>`. When it is empty, icecast2 itself is argv[0].
  std::vector<std::string> words = options_.launcher;
  words.insert(words.end(), {"icecast2", "-c", config});
  std::vector<char*> argv;
  // These pointers reach into the strings of `words`, which must not grow or change until the
  // spawn is done. The null pointer after them ends the list.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // After a failed spawn the value of pid_ is not defined, and running() and stop() rely on it.
    // posix_spawnp returns the error number instead of setting errno, so rc goes to strerror.
    pid_ = -1;
    return std::unexpected(fmt::format("icecast2: cannot start: {}", std::strerror(rc)));
  }
  return {};
}

// An answer on a port alone does not tell that the server listens there: another test's server
// may hold it. icecast2 goes on without a socket it cannot bind, and says so on its output
// before it says in its log that it started; so this launch's part of both decides.
std::expected<void, std::string> IcecastServer::wait_ready() {
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the process, so its number may be given to another one; with -1, stop()
      // will not signal it.
      pid_ = -1;
      return std::unexpected("icecast2 exited at start:\n" + log_text());
    }
    const std::string launch_log = since_launch();
    // Checked before the start message, because a server that lacks a port can log both.
    if (launch_log.find("Could not create listener socket") != std::string::npos) {
      return std::unexpected("icecast2 could not listen on all its ports:\n" + log_text());
    }
    // The ports are tried only once the log reports the start, as && stops at the first false
    // part.
    if (launch_log.find("server started") != std::string::npos && port_answers(host(), port_) &&
        port_answers(host(), shoutcast_port()) && port_answers(host(), tls_port())) {
      return {};
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::unexpected("icecast2 did not open its ports within 10 s:\n" + log_text());
}

// Asks the process to end, then forces it after 5 seconds, and reaps it either way so that no
// zombie remains. It may be called repeatedly.
void IcecastServer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto until = Clock::now() + 5s;
  int status = 0;
  // Zero means the process still runs; its pid or an error ends the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid_ = -1;
}

std::expected<void, std::string> IcecastServer::restart() {
  stop();
  return start();
}

std::optional<std::string> IcecastServer::http_get(const std::string& path, bool as_admin) const {
  sockaddr_in address;
  const int fd = server_socket(host(), port_, address);
  // The limit holds for each recv, not for the whole reply.
  const timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string request = fmt::format("GET {} HTTP/1.0\r\nHost: {}:{}\r\n", path, host(), port_);
  if (as_admin) {
    request += "Authorization: Basic " + base64("admin:" + options_.admin_password) + "\r\n";
  }
  request += "\r\n";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // With HTTP/1.0 the server closes the connection after its reply, which gives 0 here. A
    // time-out gives -1, and what has arrived by then is returned.
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (reply.empty()) return std::nullopt;
  return reply;
}

std::optional<std::string> IcecastServer::listen(const std::string& mount,
                                                 std::size_t bytes) const {
  sockaddr_in address;
  const int fd = server_socket(host(), port_, address);
  const timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = fmt::format("GET {} HTTP/1.0\r\n\r\n", mount);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (;;) {
      // Searched again over all data so far, since the blank line after the head may be split
      // between two reads. With the head ending at 200 and 1000 bytes wanted, reading stops at
      // 1204 or more.
      const auto head = got.find("\r\n\r\n");
      if (head != std::string::npos && got.size() - head - 4 >= bytes) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto head = got.find("\r\n\r\n");
  // Reached also after a failed connection, when `got` is empty and thus lacks the status line.
  if (!got.starts_with("HTTP/1.0 200") || head == std::string::npos) return std::nullopt;
  if (got.size() - head - 4 < bytes) return std::nullopt;
  return got.substr(head + 4, bytes);
}

bool IcecastServer::wait_for_mount(const std::string& mount, bool present,
                                   std::chrono::milliseconds timeout) const {
  const auto until = Clock::now() + timeout;
  // The quotes are part of the search, so "/live" does not match a listed "/live2".
  const std::string marker = fmt::format("mount=\"{}\"", mount);
  for (;;) {
    const auto list = http_get("/admin/listmounts", true);
    // A request without a reply counts as not listed.
    const bool listed = list && list->find(marker) != std::string::npos;
    if (listed == present) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::string IcecastServer::log_text() const {
  std::string text;
  for (const auto& path : logs()) text += read_or_empty(path);
  return text;
}

}  // namespace korvale::testkit
