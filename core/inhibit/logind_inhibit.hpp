#pragma once
#include <chrono>
#include <expected>
#include <string>

#include "core/inhibit/inhibit_backend.hpp"

namespace korvale::inhibit {

// systemd-logind's sleep inhibitor over the system bus (the address in DBUS_SYSTEM_BUS_ADDRESS
// when set): Inhibit("sleep:idle", who, why, "block") hands out a descriptor that holds the
// lock until it is closed. The handle is that descriptor. No shared state; any thread.
class LogindInhibit final : public InhibitBackend {
 public:
  static constexpr std::string_view kWhat = "sleep:idle";
  static constexpr std::string_view kMode = "block";
  static constexpr std::string_view kWho = "Korvale Dudezodazoz";
  static constexpr std::string_view kWhy = "Broadcasting live";
  static constexpr std::chrono::milliseconds kCallTimeout{5000};

  explicit LogindInhibit(std::chrono::milliseconds call_timeout = kCallTimeout)
      : call_timeout_(call_timeout) {}

  // Failure: "system bus: {}" or "logind: {}" with the error's text.
  std::expected<InhibitHandle, std::string> acquire() override;
  void release(InhibitHandle handle) override;

 private:
  std::chrono::milliseconds call_timeout_;
};

}  // namespace korvale::inhibit
