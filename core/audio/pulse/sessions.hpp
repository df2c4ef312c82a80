#pragma once
#include <pulse/proplist.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/device_layer.hpp"

namespace korvale::audio::pulse {

// An application's audio session is a sink input (a playback stream) of the sound server.

// The process that owns a sink input, from its properties; none without a valid process id,
// for process 0 and for our own process (own_pid). What a captured process tree plays.
std::optional<std::uint32_t> stream_owner(const pa_proplist* props, std::uint32_t own_pid);

// The owner of a sink input that is an application's session: as stream_owner, except that
// an event sound (the system sounds that play beside every application) is none.
std::optional<std::uint32_t> session_pid(const pa_proplist* props, std::uint32_t own_pid);

// A session and the sink (output device) it plays on.
struct SessionOwner {
  std::uint32_t sink = 0;
  std::uint32_t pid = 0;
};

// The owners ordered by output device (sinks go by their index, as the server lists them),
// then as the server listed the sessions; each process once.
std::vector<std::uint32_t> session_order(std::vector<SessionOwner> owners);

inline constexpr std::chrono::seconds kSessionQueryTimeout{5};

// The process ids that own sessions now, by output device and then session, each once.
// Connects, lists the sink inputs and disconnects on the calling thread.
std::expected<std::vector<std::uint32_t>, Error> session_pids(
    const std::optional<std::string>& server);

}  // namespace korvale::audio::pulse
