#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvale::testkit {

class DbusBus;

// A private, headless PipeWire for a benchmark: the daemon, its session manager (WirePlumber)
// and its PulseAudio server (pipewire-pulse), each with the packaged configuration, sharing a
// scratch directory as their XDG_RUNTIME_DIR and home, and a private D-Bus daemon as their
// session and system bus; no systemd, no hardware (the session manager's device monitors are
// off). PulseAudio clients reach it through server()
// as they reach a PulseServer, and it starts with no devices of its own but the daemon's dummy
// clock. Destroying it stops the three and removes the directory; they also die with the thread
// that started them. Create and destroy it on the same thread.
class PipeWireServer {
 public:
  // Whether pipewire, wireplumber and pipewire-pulse are installed.
  static bool available();
  static std::expected<std::unique_ptr<PipeWireServer>, std::string> start();
  ~PipeWireServer();
  PipeWireServer(const PipeWireServer&) = delete;
  PipeWireServer& operator=(const PipeWireServer&) = delete;

  // The server string for PulseAudio clients: "unix:<socket>" of pipewire-pulse.
  const std::string& server() const { return server_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The processes that together are the sound server: pipewire, wireplumber, pipewire-pulse.
  std::vector<pid_t> pids() const { return {daemon_, session_, pulse_}; }
  // The three programs' logs so far, for failure messages.
  std::string log() const;

  // Runs pactl against pipewire-pulse; its standard output, or an error with its messages.
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) const;
  // An output device, made as on PulseAudio (module-null-sink); 16-bit at the given rate.
  std::expected<unsigned, std::string> add_null_sink(const std::string& name,
                                                     const std::string& description,
                                                     unsigned rate = 48000,
                                                     unsigned channels = 2) const;

 private:
  PipeWireServer() = default;
  std::expected<void, std::string> launch();
  std::expected<pid_t, std::string> spawn(const std::string& program) const;
  void stop();

  std::unique_ptr<DbusBus> bus_;
  std::filesystem::path dir_;
  std::string server_;
  pid_t daemon_ = -1;
  pid_t session_ = -1;
  pid_t pulse_ = -1;
};

}  // namespace korvale::testkit
