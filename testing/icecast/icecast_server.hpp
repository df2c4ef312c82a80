#pragma once
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "testing/tls/test_ca.hpp"

namespace korvale::testkit {

// A real icecast2 server for peer tests, run from a temporary config on free loopback ports (or
// on Options::address):
// port() for HTTP and Icecast sources, port() + 1 for Shoutcast v1 sources (its mount is
// Options::shoutcast_mount), and tls_port() with a certificate for "localhost" and 127.0.0.1
// issued by a CA made at test time (ca_file()). Run as root, the server drops to the icecast2
// user. One test thread drives it; stop() also runs from the destructor.
class IcecastServer {
 public:
  struct Options {
    std::string source_password = "korvale-source-pw";
    std::string admin_password = "korvale-admin-pw";
    std::string shoutcast_mount = "/shoutcast";
    int source_timeout_s = 10;  // a source that sends nothing for this long is dropped
    // Where the server listens, and what its command line starts with (a network namespace's
    // `ip netns exec`, say): by default on the loopback, started directly.
    std::string address = "127.0.0.1";
    std::vector<std::string> launcher;
  };

  IcecastServer() : IcecastServer(Options{}) {}
  explicit IcecastServer(Options options);
  ~IcecastServer();
  IcecastServer(const IcecastServer&) = delete;
  IcecastServer& operator=(const IcecastServer&) = delete;

  // Starts the server and waits until it has started with all three ports its own. The first
  // start picks the ports (trying others when they are taken, also by a server that took them
  // after they were picked); a restart keeps them. The error holds the server's output.
  std::expected<void, std::string> start();
  void stop();  // SIGTERM, then SIGKILL after 5 s; waits for the process
  std::expected<void, std::string> restart();
  bool running() const { return pid_ > 0; }

  std::string host() const { return options_.address; }
  std::uint16_t port() const { return port_; }
  std::uint16_t shoutcast_port() const { return static_cast<std::uint16_t>(port_ + 1); }
  std::uint16_t tls_port() const { return static_cast<std::uint16_t>(port_ + 2); }
  const Options& options() const { return options_; }
  // PEM of the CA that issued the TLS port's certificate (an extra CA for the client).
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }

  // The whole reply (head and body) to a plain GET of `path` on port(), with the admin's
  // credentials when `as_admin`; nullopt when the server does not answer within 5 s.
  std::optional<std::string> http_get(const std::string& path, bool as_admin = false) const;
  // A listener of `mount`: the first `bytes` of its audio (the reply head removed), or nullopt
  // when the server does not answer with a stream or stops sending for 10 s.
  std::optional<std::string> listen(const std::string& mount, std::size_t bytes) const;
  // Polls /admin/listmounts until the mount is present (or absent), at most `timeout`.
  bool wait_for_mount(const std::string& mount, bool present,
                      std::chrono::milliseconds timeout) const;
  // The server's own output and error log, for failure messages.
  std::string log_text() const;

 private:
  std::expected<void, std::string> launch();
  std::expected<void, std::string> wait_ready();
  void write_config() const;
  std::array<std::filesystem::path, 2> logs() const;  // its output, then its error log
  std::string since_launch() const;                   // what they gained since the last launch

  Options options_;
  TempDir dir_;
  TestCa ca_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::array<std::size_t, 2> log_sizes_at_launch_{};
};

}  // namespace korvale::testkit
