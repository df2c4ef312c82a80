#include "core/inhibit/logind_inhibit.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace korvale::inhibit {
namespace {

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Frees the error's texts on every way out.
struct BusError {
  // SD_BUS_ERROR_NULL, spelled without its C compound literal.
  sd_bus_error error = {nullptr, nullptr, 0};
  ~BusError() { sd_bus_error_free(&error); }
};

std::string errno_text(int r) { return std::strerror(r < 0 ? -r : r); }

std::string call_error(const BusError& e, int r) {
  return e.error.message != nullptr ? std::string(e.error.message) : errno_text(r);
}

}  // namespace

std::expected<InhibitHandle, std::string> LogindInhibit::acquire() {
  // A connection of our own per hold: the descriptor keeps the lock, not the connection.
  sd_bus* raw = nullptr;
  if (const int r = sd_bus_open_system(&raw); r < 0) {
    return std::unexpected("system bus: " + errno_text(r));
  }
  const BusPtr bus(raw);

  sd_bus_message* call_raw = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &call_raw, "org.freedesktop.login1",
                                         "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "Inhibit");
  const MessagePtr call(call_raw);
  if (r >= 0) {
    r = sd_bus_message_append(call.get(), "ssss", kWhat.data(), kWho.data(), kWhy.data(),
                              kMode.data());
  }
  if (r < 0) return std::unexpected("logind: " + errno_text(r));

  BusError error;
  sd_bus_message* reply_raw = nullptr;
  const auto usec = static_cast<std::uint64_t>(call_timeout_.count()) * 1000u;
  r = sd_bus_call(bus.get(), call.get(), usec, &error.error, &reply_raw);
  const MessagePtr reply(reply_raw);
  if (r < 0) {
    // A bus that cannot be reached shows only here: the connection is made lazily.
    if (!sd_bus_error_is_set(&error.error) && sd_bus_is_open(bus.get()) <= 0) {
      return std::unexpected("system bus: " + errno_text(r));
    }
    return std::unexpected("logind: " + call_error(error, r));
  }
  int fd = -1;
  if (r = sd_bus_message_read(reply.get(), "h", &fd); r < 0) {
    return std::unexpected("logind: " + errno_text(r));
  }
  // The reply owns its descriptor; ours must outlive it.
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (held < 0) return std::unexpected("logind: " + errno_text(errno));
  return InhibitHandle{held};
}

void LogindInhibit::release(InhibitHandle handle) {
  if (handle.id >= 0) ::close(static_cast<int>(handle.id));
}

}  // namespace korvale::inhibit
