#pragma once
// The senders' specifications, built from the state: one per stream and target of the
// service's configuration (cloud), or per enabled MP3 profile (standalone); and the sender list
// the snapshot shows. Built under the state lock by the callers; nothing here makes a sender.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/api/server_profile.hpp"
#include "core/api/sink_status.hpp"
#include "core/engine/kernel/state.hpp"
#include "core/icecast/sink_handle.hpp"

namespace korvale::engine {

class Core;

// The cloud senders of the cached configuration; `no_config` without it or the password.
std::expected<std::vector<icecast::SinkSpec>, api::CoreError> build_specs(const Core& core,
                                                                          const State& state,
                                                                          bool take);
// The standalone senders: enabled MP3 profiles, numbered among all enabled profiles.
std::vector<icecast::SinkSpec> standalone_specs(const Core& core, const State& state);
icecast::SourceRequest profile_request(const Core& core, const api::ServerProfile& profile,
                                       std::string password);
// Every field of the profile, the password and the rate; compared only within one run.
std::uint64_t profile_fingerprint(const api::ServerProfile& profile, std::string_view password,
                                  std::uint32_t sample_rate);
// Cloud mode: the running senders, then a placeholder for every stream and target without one.
std::vector<api::SinkStatus> sink_statuses(const Core& core, const State& state, bool live);
// Standalone mode: one entry per enabled profile.
std::vector<api::SinkStatus> standalone_statuses(const State& state,
                                                 const std::vector<api::SinkStatus>& running);

}  // namespace korvale::engine
