#pragma once
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/log/log.hpp"

namespace korvale::role {

// One step of a decision, carried out by the engine in list order after the state lock is
// released. Plain values.
struct Persist {
  bool operator==(const Persist&) const = default;
};
struct StopSinks {
  bool operator==(const StopSinks&) const = default;
};
struct StartSinks {
  bool take = false;  // started while a hand-over stands released
  bool operator==(const StartSinks&) const = default;
};
struct SetGain {
  float gain_db = 0.0f;
  bool operator==(const SetGain&) const = default;
};
struct SetInput {
  std::optional<std::string> device;  // none: the system's default input
  bool operator==(const SetInput&) const = default;
};
struct Restart {
  bool operator==(const Restart&) const = default;
};
struct HeartbeatNow {
  bool operator==(const HeartbeatNow&) const = default;
};
struct Notice {
  api::CoreError error;
  bool operator==(const Notice&) const = default;
};

using Action =
    std::variant<Persist, StopSinks, StartSinks, SetGain, SetInput, Restart, HeartbeatNow, Notice>;

// Debug forms for the engine's debug log: `StartSinks { take: true }`, `SetGain(3.0)`,
// `SetInput(None)`, and a list as `[Persist, StopSinks]`.
std::string debug_string(const Action& action);
std::string debug_string(std::span<const Action> actions);

// What a decision asks of the engine: its actions, and the lines to log once the state lock is
// released (field values already escaped).
struct Decision {
  std::vector<Action> actions;
  std::vector<log::Entry> logs;

  // Emits the lines; called after the state lock is released.
  void emit_logs() const;
};

}  // namespace korvale::role
