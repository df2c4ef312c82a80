#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/levels.hpp"
#include "core/api/snapshot.hpp"
#include "core/json/value.hpp"

// The heartbeat body and the few readings of the engine's state that the link needs, all from
// the engine's snapshot and meter frames. Pure functions, any thread; a LevelsWindow belongs to
// one runner.
namespace korvale::cloud::payload {

// The engine's mode as the link reads the snapshot's: unset until one is chosen.
class Mode {
 public:
  enum Kind : std::uint8_t { Standalone, Korvale, Unset };

  constexpr Mode(Kind value = Unset) : value_(value) {}  // NOLINT: reads as the enum
  static Mode of(const api::Snapshot& snapshot);

  constexpr operator Kind() const { return value_; }  // NOLINT: switch and compare as the enum
  // What a log line shows: "Standalone", "Korvale", "Unset".
  std::string_view name() const;

 private:
  Kind value_;
};

// "role|sending|input state" in their JSON words: its change brings a heartbeat forward.
std::string signature(const api::Snapshot& snapshot);

// A free text as the dashboard gets it: control characters removed, white space trimmed, at most
// max_chars scalar values; null when nothing is left or the value is absent.
json::Value text(std::optional<std::string_view> value, std::size_t max_chars);

// A stream's listener address without user information, or nothing when it is no plain http(s)
// address.
std::optional<std::string> sanitize_listen_url(std::string_view raw);

// One element of the body's "sinks" from a snapshot sink and the snapshot's profiles.
json::Value sink(const api::SinkStatus& entry, std::span<const api::ServerProfile> profiles);

json::Value heartbeat_body(const api::Snapshot& snapshot, json::Value levels,
                           std::string_view app_version, std::string_view os,
                           std::vector<std::string> executed);

// The loudest levels read since the last heartbeat (the latest loudness, not its maximum).
struct LevelsWindow {
  using Pair = std::pair<double, double>;  // left, right

  std::optional<Pair> rms;
  std::optional<Pair> peak;
  std::optional<double> loudness;

  // A pair with a value that is not finite is no reading; the frame's loudness replaces the
  // window's, an absent or non-finite one clears it.
  void add(const api::Levels& levels);
  // Adds the reading of the moment, returns the window as the body's "levels" and empties it.
  json::Value take(const api::Levels& levels);
};

}  // namespace korvale::cloud::payload
