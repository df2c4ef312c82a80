#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/snapshot.hpp"
#include "core/json/value.hpp"

namespace korvale::app::usage {

// The usage events' contents, from the engine's snapshot. Pure functions.

// An event's data: keys in ascending byte order, as they are written.
using Data = std::map<std::string, json::Value>;

// What the statistics site is told of the program itself.
struct Identity {
  std::string version;
  std::string site_id;
  std::string hostname;
};

// "korvale" (cloud mode, or no mode and logged in), "standalone", or none (no mode, logged out).
std::optional<std::string> mode_label(const api::Snapshot& snapshot);

// "version", "os", "arch", "mode", and "radio" where the label is "korvale" and a radio is chosen.
Data base_fields(const api::Snapshot& snapshot, std::string_view label, std::string_view version);

// One "stream_connected" due for a connected sender: the key it is sent once under and its data.
struct StreamEvent {
  std::string key;
  Data data;
};
std::vector<StreamEvent> stream_events(const api::Snapshot& snapshot, std::string_view label);

// The request body, compact, every object's keys in ascending byte order.
std::string event_body(const Identity& identity, std::string_view name, std::string_view label,
                       const Data& data);

// The processor of this build ("x86_64", "aarch64", ...).
std::string_view build_arch();

}  // namespace korvale::app::usage
