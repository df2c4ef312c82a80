/*
 * Turns the engine's state into running stream senders and back. A start reads the state under its
 * lock and makes one spec per stream and target, or per enabled profile when standalone; encoders
 * and threads are then made with no lock held, and the result is put in place under the lock
 * again. A stop empties the sink list first and ends the senders afterwards. Starts and stops rely
 * on the caller's action lock to keep them apart, and the sleep inhibitor is taken and released
 * along with them.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/api/sink_list.hpp"
#include "core/backend/cloud_sink_list.hpp"
#include "core/backend/stream_info.hpp"
#include "core/engine/core.hpp"
#include "core/log/log.hpp"
#include "core/util/text.hpp"

namespace korvale::engine {
namespace {

constexpr std::string_view kTarget = "core";
// A socket send buffer below this is too small for a reconnect burst at any bit rate.
constexpr std::size_t kMinSendBuffer = 8192;

std::string_view flag(bool value) { return value ? "true" : "false"; }

bool blank(std::string_view text) { return util::trim(text).empty(); }

// About 1.5 s of audio at the bit rate. In 64 bits: the service's bit rate is not bounded.
std::size_t send_buffer(std::uint32_t kbps) {
  // 1.5 s at `kbps` is kbps * 1000 / 8 * 1.5 = kbps * 187.5 bytes, written as 375 / 2 to stay in
  // integers. 128 kbit/s gives 24000 bytes; 32 kbit/s gives 6000 and is raised to 8192.
  return std::max<std::size_t>(kMinSendBuffer, std::uint64_t{kbps} * 375 / 2);
}

// Icecast leaves the switch for the final return, which also serves a value outside the enum.
icecast::Dialect dialect_of(const api::ServerProfile& profile) {
  switch (profile.kind) {
    case api::ServerKind::Icecast:
      break;
    case api::ServerKind::Shoutcast1:
      return icecast::Shoutcast1{};
    case api::ServerKind::Shoutcast2:
      return icecast::Shoutcast2{api::sid(profile)};
  }
  return icecast::Icecast{};
}

// FNV-1a over the fields in turn; each text is preceded by its length and each optional by its
// presence, so that no two different profiles feed the same bytes.
class Fingerprint {
 public:
  // Without the length, "ab" then "c" and "a" then "bc" would both feed "abc"; with it they start
  // with 2 and 1. An empty text still feeds its length, 0.
  void add(std::string_view text) {
    add(std::uint64_t{text.size()});
    bytes(text.data(), text.size());
  }
  // Feeds the eight bytes as they lie in memory, so the result depends on the machine's byte
  // order.
  void add(std::uint64_t value) { bytes(&value, sizeof value); }
  // A bare string literal passed to `add` would land here, since a pointer converts to bool ahead
  // of string_view; pass a string or a view.
  void add(bool value) { add(std::uint64_t{value}); }
  template <class T>
  void add(const std::optional<T>& value) {
    // An absent value feeds 0 and nothing more; a present 0 feeds 1 and then 0, so the two differ.
    add(value.has_value());
    if (value) add(*value);
  }
  std::uint64_t value() const { return hash_; }

 private:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      // The xor comes before the multiplication; that order is what makes it FNV-1a, and swapping
      // the lines changes each fingerprint.
      hash_ ^= p[i];
      hash_ *= 0x100000001b3ULL;
    }
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace

// Expects the action lock to be held. The state is checked here again, because it may have changed
// since the start was asked for. `take` gives the cloud senders a deadline and has no effect on
// standalone ones.
void Core::start_sinks(bool take) {
  if (passive_) return;
  struct Skipped {
    api::Role role;
    bool local_stop;
    bool maintenance;
  };
  std::optional<Skipped> skipped;
  std::optional<api::CoreError> refused;
  bool standalone = false;
  // The specs under the state lock; nothing is made while it is held.
  auto wanted_specs = with_state([&](State& s) -> std::optional<std::vector<icecast::SinkSpec>> {
    standalone = s.standalone();
    const auto& role_state = s.persisted.role_state;
    // Standalone follows its own on-air switch; otherwise the role must be OnAir with no local
    // stop. Stopping or maintenance overrules both.
    const bool wanted =
        !stopping() && !s.maintenance &&
        (standalone ? s.persisted.standalone.on_air
                    : role_state.role == api::Role::OnAir && !role_state.local_stop);
    if (!wanted) {
      skipped = Skipped{s.role(), !standalone && role_state.local_stop, s.maintenance};
      return std::nullopt;
    }
    std::vector<icecast::SinkSpec> specs;
    if (standalone) {
      specs = standalone_specs(s);
    } else {
      auto built = build_specs(s, take);
      if (!built) {
        // Copied for the log line after the lock; the next line moves the original into the state.
        refused = built.error();
        s.last_error = std::move(built.error());
        return std::nullopt;
      }
      specs = std::move(*built);
    }
    // A start never adds to running senders; the standalone sync does that.
    if (!sinks_.empty()) return std::nullopt;
    return specs;
  });

  if (skipped) {
    log::with(log::Level::info, kTarget, "superseded start skipped",
              {{"role", std::string(api::log_name(skipped->role))},
               {"local_stop", std::string(flag(skipped->local_stop))},
               {"maintenance", std::string(flag(skipped->maintenance))}});
    return;
  }
  if (refused) {
    log::warn(kTarget, "cannot go on air: {}", api::to_string(*refused));
    mark_dirty();
    return;
  }
  // Neither skipped nor refused: senders are already running, so there is nothing to do or log.
  if (!wanted_specs) return;

  // The encoders and the sender threads, with no lock held.
  auto prepared = sinks_.prepare({}, std::move(*wanted_specs));
  // Counted before `start` gets hold of `prepared`.
  const std::size_t senders = prepared.started.size();
  std::vector<std::string> failures;
  std::size_t encoders = 0;
  const bool started = with_state([&](State& s) {
    // Sinks, outputs and `last_error` change under one hold of the state lock. With no audio
    // engine the senders still start, but no outputs are sent.
    auto outputs = sinks_.start(prepared);
    // The callers hold the action lock, so only a start outside of it finds senders here.
    if (!outputs) return false;
    encoders = outputs->groups.size();
    if (audio_) audio_->send(audio::SetOutputs{std::move(outputs->groups)});
    s.take_ack_nudged = false;
    if (outputs->error) s.last_error = std::move(outputs->error);
    failures = std::move(outputs->failures);
    return true;
  });
  if (!started) {
    // Other senders got in first; the ones just made were never put in the list, so they have to
    // be ended here.
    sinks_.stop(std::move(prepared.started));
    return;
  }
  for (const auto& failure : failures) log::error(kTarget, "{}", failure);
  log::with(log::Level::info, kTarget, "on air: sinks started",
            {{"sinks", std::to_string(senders)},
             {"encoders", std::to_string(encoders)},
             {"take", std::string(flag(take))},
             {"standalone", std::string(flag(standalone))}});
  // Also with no sender started: every stop releases it, so every start past the check holds it.
  take_inhibitor();
  mark_dirty();
}

// Taking the whole list first makes a repeated call harmless: it finds the list empty and just
// releases the inhibitor.
void Core::stop_sinks() {
  std::vector<SinkPtr> sinks = sinks_.take_all();
  if (sinks.empty()) {
    // Needed with no senders too, since a start that made none still took the inhibitor.
    release_inhibitor();
    return;
  }
  const std::size_t count = sinks.size();
  // The senders end their connections on the signal; waiting for their threads is left to a
  // thread of its own so that no caller waits on a slow server.
  sinks_.stop(std::move(sinks));
  // An empty message leaves the audio side with no output groups.
  if (audio_) audio_->send(audio::SetOutputs{});
  release_inhibitor();
  log::with(log::Level::info, kTarget, "sinks stopped", {{"sinks", std::to_string(count)}});
  mark_dirty();
}

// If the state no longer wants to be on air, the check in `start_sinks` leaves everything stopped.
// The caller's action lock must span both halves.
void Core::restart_sinks() {
  stop_sinks();
  const bool take = with_state([](const State& s) { return s.persisted.role_state.take(); });
  start_sinks(take);
}

// One spec for each pair of sendable stream and target: two streams and three targets give six.
// The caller holds the state lock. Streams that are not sendable are passed over, so the list can
// be empty without an error.
std::expected<std::vector<icecast::SinkSpec>, api::CoreError> Core::build_specs(const State& state,
                                                                                bool take) const {
  const auto& config = state.persisted.config;
  if (!config || !state.source_password) {
    return std::unexpected(api::CoreError(api::CoreError::Code::NoConfig));
  }
  // Computed once, so all senders of a take share the same deadline however many there are.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (take) deadline = std::chrono::steady_clock::now() + timing_.take_deadline;
  const std::string& radio = config->radio.name;
  std::vector<icecast::SinkSpec> specs;
  for (const auto& stream : config->streams) {
    if (!backend::sendable(stream)) continue;
    for (const auto& target : config->targets) {
      icecast::SourceRequest request;
      request.host = target.host;
      request.port = target.port;
      request.tls = target.tls;
      request.dialect = icecast::Icecast{};
      request.mount = stream.mount;
      request.username = config->source.username;
      request.password = *state.source_password;
      request.user_agent = user_agent();
      request.name = radio;
      // Radio "Nova" with stream "Jazz" gives "Nova Jazz"; an unnamed stream gives "Nova", with no
      // trailing space.
      request.description = stream.name.empty() ? radio : radio + " " + stream.name;
      request.bitrate = stream.bitrate;
      // The rate is the engine's own, while the channel count comes from the config.
      request.sample_rate = sample_rate_;
      request.channels = config->audio.channels;
      request.send_buffer = send_buffer(stream.bitrate);
      specs.push_back(icecast::SinkSpec{.stream_id = stream.id,
                                        .stream_name = stream.name,
                                        .target = target.name,
                                        .request = std::move(request),
                                        .key = fmt::format("{}/{}", stream.id, target.name),
                                        .profile_id = std::nullopt,
                                        .listen_url = std::nullopt,
                                        .busy_until = deadline,
                                        .fingerprint = 0,
                                        .resuming = resuming_.load(std::memory_order_acquire),
                                        .kind = std::nullopt});
    }
  }
  return specs;
}

std::vector<icecast::SinkSpec> Core::standalone_specs(const State& state) const {
  std::vector<icecast::SinkSpec> specs;
  // Starts at -1 because it is raised before use. With A enabled, B disabled, C enabled but not
  // streamable and D enabled, A gets 0, C uses up 1 and D gets 2; the specs are those of A and D.
  std::int64_t position = -1;
  for (const auto& profile : state.persisted.profiles) {
    if (!profile.enabled) continue;
    // Counted before the format check, so that the position is the one the status list shows.
    ++position;
    if (!api::streamable(profile)) continue;
    const auto saved = state.profile_passwords.find(profile.id);
    // A profile with no saved password still gets a spec, with an empty password.
    std::string password = saved != state.profile_passwords.end() ? saved->second : std::string();
    // Must come before the spec is built, which moves the password into the request.
    const std::uint64_t fingerprint = profile_fingerprint(profile, password, sample_rate_);
    specs.push_back(icecast::SinkSpec{.stream_id = position,
                                      .stream_name = profile.name,
                                      .target = profile.name,
                                      .request = profile_request(profile, std::move(password)),
                                      .key = profile.id,
                                      .profile_id = profile.id,
                                      .listen_url = api::effective_listen_url(profile),
                                      .busy_until = std::nullopt,
                                      .fingerprint = fingerprint,
                                      .resuming = resuming_.load(std::memory_order_acquire),
                                      .kind = profile.kind});
  }
  return specs;
}

icecast::SourceRequest Core::profile_request(const api::ServerProfile& profile,
                                             std::string password) const {
  icecast::SourceRequest request;
  request.host = profile.host;
  request.port = profile.port;
  request.tls = profile.tls;
  request.dialect = dialect_of(profile);
  request.mount = profile.mount;
  // Blank means empty after trimming, so a name of spaces also becomes "source". A name with other
  // text is used untrimmed.
  request.username = blank(profile.username) ? "source" : profile.username;
  request.password = std::move(password);
  request.user_agent = user_agent();
  request.name = blank(profile.station_name) ? profile.name : profile.station_name;
  // Relies on `request.name` being settled above: with station name and description both blank,
  // the profile's name serves for both.
  request.description = blank(profile.description) ? request.name : profile.description;
  request.genre = profile.genre;
  request.url = profile.url;
  request.bitrate = profile.bitrate;
  request.sample_rate = sample_rate_;
  request.channels = 2;
  request.is_public = profile.is_public;
  request.expect_continue = profile.kind == api::ServerKind::Icecast;
  request.send_buffer = send_buffer(profile.bitrate);
  return request;
}

// Covers the whole request input, password and sample rate included. A new profile field must be
// added here too, or a change to it leaves the fingerprint the same. The order of the calls is
// part of the result.
std::uint64_t Core::profile_fingerprint(const api::ServerProfile& profile,
                                        std::string_view password, std::uint32_t sample_rate) {
  Fingerprint f;
  f.add(profile.id);
  f.add(profile.name);
  f.add(profile.enabled);
  f.add(static_cast<std::uint64_t>(profile.kind));
  f.add(profile.host);
  // Widened by hand: a narrower integer converts equally well to the 64-bit and the bool overload,
  // and the call would not compile. The stream id and the bit rate need the same.
  f.add(std::uint64_t{profile.port});
  f.add(profile.tls);
  f.add(profile.mount);
  f.add(profile.username);
  f.add(profile.stream_id.transform([](std::uint32_t id) { return std::uint64_t{id}; }));
  f.add(profile.format);
  f.add(std::uint64_t{profile.bitrate});
  f.add(profile.is_public);
  f.add(profile.station_name);
  f.add(profile.description);
  f.add(profile.genre);
  f.add(profile.url);
  f.add(profile.listen_url);
  f.add(password);
  f.add(std::uint64_t{sample_rate});
  return f.value();
}

// Without a config there are no streams or targets to list against, so the running senders are
// returned as they are.
std::vector<api::SinkStatus> Core::sink_statuses(const State& state, bool live) const {
  auto running = sinks_.statuses(live);
  const auto& config = state.persisted.config;
  if (!config) return running;
  return backend::cloud_sink_list(std::move(running), config->streams, config->targets);
}

std::vector<api::SinkStatus> Core::standalone_statuses(
    const State& state, const std::vector<api::SinkStatus>& running) {
  return api::standalone_sink_list(state.persisted.profiles, running);
}

std::string Core::user_agent() const {
  return fmt::format("KorvaleBroadcaster/{}", options_.app_version);
}

}  // namespace korvale::engine
