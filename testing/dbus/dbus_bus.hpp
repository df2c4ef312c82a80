#pragma once
#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace korvale::testkit {

struct SdBusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using SdBusPtr = std::unique_ptr<sd_bus, SdBusUnref>;

// A client connection to the bus at `address`; the error names what failed.
std::expected<SdBusPtr, std::string> connect_bus(const std::string& address);

// The text of a failed sd-bus call: the bus error's message, or the errno's.
std::string bus_error_text(const sd_bus_error& error, int r);

// A private D-Bus daemon for one test, on a socket in its own temporary directory. Any client
// may own any name and call anything; nothing is started on demand, so a service that the test
// did not start is absent. Tests point DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS at
// address(). The daemon dies with the thread that started it: create and destroy it on the test's
// main thread.
class DbusBus {
 public:
  static std::expected<std::unique_ptr<DbusBus>, std::string> start();
  ~DbusBus();
  DbusBus(const DbusBus&) = delete;
  DbusBus& operator=(const DbusBus&) = delete;

  // "unix:path=<socket>".
  const std::string& address() const { return address_; }
  // True once a client owns the name, false when none did within the limit.
  bool wait_for_name(const std::string& name, std::chrono::milliseconds limit) const;
  std::string log() const;

 private:
  DbusBus() = default;
  std::expected<void, std::string> launch();

  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace korvale::testkit
