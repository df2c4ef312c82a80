/*
 * Holds the state record together with the table that ties its members to JSON keys. The members
 * give the types and defaults, the table gives the keys and their order, and the JSON codec works
 * from that table for both reading and writing. The two lists are kept in step by hand, whereas
 * equality follows the members by itself.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/api/backend_status.hpp"
#include "core/api/blocker.hpp"
#include "core/api/channel_ref.hpp"
#include "core/api/core_error.hpp"
#include "core/api/input_status.hpp"
#include "core/api/loudness.hpp"
#include "core/api/mode.hpp"
#include "core/api/radio_ref.hpp"
#include "core/api/role.hpp"
#include "core/api/server_profile.hpp"
#include "core/api/sink_status.hpp"
#include "core/api/stream_info.hpp"
#include "core/api/target_info.hpp"
#include "core/api/title_status.hpp"
#include "core/api/transition.hpp"
#include "core/api/warning.hpp"
#include "core/json/codec.hpp"

namespace korvale::api {

// The engine's whole visible state in one plain value: the window's "snapshot" event and
// "get_snapshot" reply, the dashboard link's view and "snapshot.json". Every key is read with
// its default when missing. Equality is field by field (floats by IEEE equality: 0.0 equals -0.0,
// NaN equals nothing) and decides whether a rebuilt record is published.
struct Snapshot {
  // The initial values double as the reading defaults: a key missing from the text leaves its
  // member as set here, so "{}" reads as a default record. Changing one also changes what shorter
  // texts mean.
  std::string app_version{};
  bool logged_in = false;
  std::optional<RadioRef> radio{};
  std::optional<std::string> device_id{};
  std::string device_name{};
  BackendStatus backend{};
  Role role = Role::Standby;
  bool local_stop = false;
  // Unsigned 64 bits: reading refuses -1 and 18446744073709551616 (2^64) instead of wrapping them.
  std::uint64_t desired_rev = 0;
  std::uint64_t applied_rev = 0;
  float gain_db = 0.0f;
  std::optional<TransitionStatus> transition{};
  InputStatus input{};
  // Order counts in equality: the same sinks in another order make a different record, so the list
  // needs a stable order to avoid needless publishing.
  std::vector<SinkStatus> sinks{};
  std::vector<StreamInfo> streams{};
  std::vector<TargetInfo> targets{};
  TitleStatus title{};
  std::optional<std::string> config_version{};
  bool update_required = false;
  std::optional<CoreError> last_error{};
  std::optional<Blocker> go_on_air_blocker{};
  bool busy = false;
  std::optional<std::string> pinned_input{};
  std::vector<Warning> warnings{};
  bool dev_inputs = false;
  LoudnessStatus loudness{};
  // Empty is written as null, unlike the role above, which has a value from the start.
  std::optional<Mode> mode{};
  std::vector<ServerProfile> profiles{};  // never with a password
  bool sending = false;
  std::optional<Blocker> not_sending_reason{};
  std::optional<ChannelRef> channel{};
  std::vector<ChannelRef> channels{};
  std::optional<std::string> channel_pending{};

  // A new member joins the comparison without further work, provided its own type can be compared.
  bool operator==(const Snapshot&) const = default;

  // Appears in error messages when the text isn't a record at all, as "struct Snapshot".
  static constexpr std::string_view kJsonName = "Snapshot";
  // A member left out here still compiles but is neither written nor read. The order is that of
  // the written text and also of the array form, where values have no keys: a field put in the
  // middle shifts the meaning of every later position, so it must match the order of the members.
  static auto json_fields() {
    using S = Snapshot;
    // Covers a missing key only; an explicit null for such a field still fails the read. The
    // fields listed without it are the optional ones, which read as empty when the key is missing
    // and are written as null when empty.
    constexpr auto kKeep = json::Missing::keep_default;
    return std::tuple{json::field("appVersion", &S::app_version, kKeep),
                      json::field("loggedIn", &S::logged_in, kKeep),
                      json::field("radio", &S::radio),
                      json::field("deviceId", &S::device_id),
                      json::field("deviceName", &S::device_name, kKeep),
                      json::field("backend", &S::backend, kKeep),
                      json::field("role", &S::role, kKeep),
                      json::field("localStop", &S::local_stop, kKeep),
                      json::field("desiredRev", &S::desired_rev, kKeep),
                      json::field("appliedRev", &S::applied_rev, kKeep),
                      json::field("gainDb", &S::gain_db, kKeep),
                      json::field("transition", &S::transition),
                      json::field("input", &S::input, kKeep),
                      json::field("sinks", &S::sinks, kKeep),
                      json::field("streams", &S::streams, kKeep),
                      json::field("targets", &S::targets, kKeep),
                      json::field("title", &S::title, kKeep),
                      json::field("configVersion", &S::config_version),
                      json::field("updateRequired", &S::update_required, kKeep),
                      json::field("lastError", &S::last_error),
                      json::field("goOnAirBlocker", &S::go_on_air_blocker),
                      json::field("busy", &S::busy, kKeep),
                      json::field("pinnedInput", &S::pinned_input),
                      json::field("warnings", &S::warnings, kKeep),
                      json::field("devInputs", &S::dev_inputs, kKeep),
                      json::field("loudness", &S::loudness, kKeep),
                      json::field("mode", &S::mode),
                      json::field("profiles", &S::profiles, kKeep),
                      json::field("sending", &S::sending, kKeep),
                      json::field("notSendingReason", &S::not_sending_reason),
                      json::field("channel", &S::channel),
                      json::field("channels", &S::channels, kKeep),
                      json::field("channelPending", &S::channel_pending)};
  }
};

}  // namespace korvale::api
