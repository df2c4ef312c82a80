/*
 * Maps a sender state to its log name; the switch has no default label, so compilers that check
 * enum switches can report a state added without a name.
 */
#include "core/api/sink_status.hpp"

namespace korvale::api {

std::string_view log_name(SinkState state) {
  switch (state) {
    case SinkState::Connected:
      return "Connected";
    case SinkState::Connecting:
      return "Connecting";
    case SinkState::AuthFailed:
      return "AuthFailed";
    case SinkState::MountBusy:
      return "MountBusy";
    case SinkState::Unreachable:
      return "Unreachable";
    case SinkState::Error:
      return "Error";
    case SinkState::Idle:
      return "Idle";
    case SinkState::Unsupported:
      break;
  }
  return "Unsupported";
}

}  // namespace korvale::api
