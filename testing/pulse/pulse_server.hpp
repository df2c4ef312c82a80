#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::testkit {

// A running child process (pacat playing a file, for instance); killed when destroyed.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  // Waits for the exit, at most timeout; the exit status, or -1 (then the child is killed).
  int wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_;
};

// A private, headless PulseAudio daemon for one test, reachable only through its own socket
// (anonymous access). Run as root, the daemon runs as the "pulse" user (PulseAudio refuses root
// outside system mode); otherwise as the current user. It starts with no devices: tests add
// null sinks (outputs; their monitors are what loopback records) and pipe sources (capture
// devices fed by the test). Destroying it stops the daemon and removes its directory; the
// daemon also dies with the thread that started it, so a crashed test leaves nothing behind.
// Create and destroy it on the test's main thread.
class PulseServer {
 public:
  struct Options {
    bool anonymous = true;  // false: clients need the daemon's cookie (ours is refused)
  };
  struct PipeSource {
    unsigned module = 0;
    std::filesystem::path fifo;  // write raw samples here in the source's format
  };

  static std::expected<std::unique_ptr<PulseServer>, std::string> start(Options options);
  static std::expected<std::unique_ptr<PulseServer>, std::string> start() { return start({}); }
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The server string for clients: "unix:<socket>" (PULSE_SERVER, pactl -s).
  const std::string& server() const { return server_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The daemon's process id, for reading its CPU time from /proc.
  pid_t pid() const { return pid_; }
  // The daemon's log so far, for failure messages.
  std::string log() const;

  // Runs pactl against this daemon; its standard output, or an error with its messages.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) const;
  std::expected<unsigned, std::string> load_module(const std::string& name,
                                                   const std::string& args) const;
  std::expected<void, std::string> unload_module(unsigned module) const;

  // An output device; 16-bit at the given rate and channels.
  std::expected<unsigned, std::string> add_null_sink(const std::string& name,
                                                     const std::string& description,
                                                     unsigned rate = 48000,
                                                     unsigned channels = 2) const;
  // A capture device fed by writing 16-bit little-endian samples into its fifo.
  std::expected<PipeSource, std::string> add_pipe_source(const std::string& name,
                                                         const std::string& description,
                                                         unsigned rate = 48000,
                                                         unsigned channels = 2) const;
  std::expected<void, std::string> set_default_sink(const std::string& name) const;
  std::expected<void, std::string> set_default_source(const std::string& name) const;

  // Holds the daemon (SIGSTOP): it answers nobody from now on.
  std::expected<void, std::string> freeze() const;
  // Kills the daemon at once (SIGKILL), as a crash would: its clients lose the connection.
  void crash();

  // Plays 16-bit interleaved samples into a sink with pacat, as an application would.
  std::expected<ChildProcess, std::string> play(const std::string& sink,
                                                std::span<const std::int16_t> samples,
                                                unsigned rate = 48000, unsigned channels = 2) const;

 private:
  PulseServer() = default;
  std::expected<void, std::string> launch(const Options& options);
  std::expected<void, std::string> wait_ready();
  void stop();

  std::filesystem::path dir_;
  std::string server_;
  pid_t pid_ = -1;
  mutable unsigned files_ = 0;
};

// Runs pactl against `server` (its output kept in files in `dir` meanwhile); its standard output,
// or an error with its messages.
std::expected<std::string, std::string> run_pactl(const std::filesystem::path& dir,
                                                  const std::string& server,
                                                  const std::vector<std::string>& args);
// The arguments of module-null-sink for a 16-bit output device with a description.
std::string null_sink_args(const std::string& name, const std::string& description, unsigned rate,
                           unsigned channels);

// Writes samples to a pipe source's fifo (all of them; the daemon reads as it plays).
std::expected<void, std::string> feed_fifo(const std::filesystem::path& fifo,
                                           std::span<const std::int16_t> samples);

}  // namespace korvale::testkit
