#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/backend_status.hpp"
#include "core/api/blocker.hpp"
#include "core/api/core_error.hpp"
#include "core/api/input_device.hpp"
#include "core/api/role.hpp"
#include "core/engine/kernel/title_runtime.hpp"
#include "core/state/state_file.hpp"

namespace korvale::engine {

// The engine's mutable state. Lives inside Core under the state lock: read and changed only in
// the engine's short synchronous sections, never across a request, a wait or a sleep.
struct State {
  using Instant = std::chrono::steady_clock::time_point;
  // A connection of one sink: its key and its connected-since text.
  using ConnectionKey = std::pair<std::string, std::string>;

  api::BackendStatus backend;  // reachability of the service as the snapshot shows it
  std::optional<api::CoreError> last_error;
  std::optional<api::CoreError> config_error;  // outcome of the last configuration fetch
  state::PersistedState persisted;             // the content of "state.json"
  std::vector<api::InputDeviceInfo> devices;   // the last full input listing
  std::vector<std::string> device_names;       // the input names of the latest enumeration
  std::optional<std::string> token;            // device token; present only while logged in
  std::optional<std::string> source_password;  // of the cloud streams
  std::optional<std::string> programme;        // from the last heartbeat reply
  std::optional<std::string> pinned_input;     // for this run only
  TitleRuntime title;
  std::optional<std::string> secrets_warning;  // the secret store's standing warning
  std::optional<Instant> persist_failed_at;    // latest failed save; none while saves succeed
  std::optional<Instant> devices_at;           // when `devices` was listed
  std::uint64_t saved_applied_rev = 0;         // as last written to "state.json"
  api::Role saved_role = api::Role::Standby;   // as last written
  bool saved_local_stop = false;               // as last written
  std::map<ConnectionKey, std::string> pushed_titles;  // the title last sent to a connection
  std::map<std::string, Instant> push_failures;        // by sink key: the last failed push
  // By sink key: a push awaiting its server. A sender has one at a time, so titles reach the
  // server in the order they were chosen; `true` once a pass found more to send meanwhile.
  std::map<std::string, bool> pushes_in_flight;
  std::map<std::string, std::string> profile_passwords;  // by profile id
  std::uint64_t login_generation = 0;                    // replies of an older login are dropped
  std::uint64_t channel_generation = 0;  // configurations of an older channel are not applied
  std::uint32_t go_on_air_inflight = 0;  // go-on-air requests awaiting the service
  bool maintenance = false;              // a maintenance reservation is held
  bool channel_switching = false;        // a channel change awaits the service
  bool config_stale = false;             // the service announced another configuration version
  bool update_required = false;          // the cached configuration needs a newer version
  bool take_ack_nudged = false;          // the take acknowledgement was nudged since sinks started
  bool config_due = true;                // a configuration fetch is due

  bool standalone() const;
  // Busy devices refuse login, logout, a mode change and maintenance: standalone streaming on,
  // or in cloud mode on air or in a hand-over that involves this device.
  bool busy() const;
  // Standalone: on air while streaming is on; otherwise the role state's role.
  api::Role role() const;

  // Why going on air is refused now; none when it is allowed.
  std::optional<api::Blocker> go_on_air_blocker() const;
  // Why an on-air device in cloud mode cannot send; none when nothing stands in the way.
  std::optional<api::Blocker> send_blocker() const;
  // The error that a go-on-air refused for `blocker` fails with.
  api::CoreError blocker_error(api::Blocker blocker) const;

 private:
  bool handover_in_progress() const;
};

}  // namespace korvale::engine
