/*
 * Turns the engine's state into the list of senders that ought to run, and into the sender list
 * shown to the user. Cloud mode crosses the configuration's streams with its targets; standalone
 * mode walks the stored profiles. Both paths fill one SinkSpec per sender, and start_sinks hands
 * the result to the sink registry once the state lock is released. A spec holds its own request
 * and strings, so it stays valid after that lock is gone. Only building the cloud specs can fail;
 * a standalone list with nothing to send is simply empty.
 */
#include "core/engine/sinks/specs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "core/api/sink_list.hpp"
#include "core/backend/cloud_sink_list.hpp"
#include "core/backend/stream_info.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/log/log.hpp"
#include "core/util/text.hpp"

namespace korvale::engine {
namespace {

// A socket send buffer below this is too small for a reconnect burst at any bit rate.
constexpr std::size_t kMinSendBuffer = 8192;

// Text made only of whitespace counts as missing, but the trimmed form is used for this test
// alone: a value that passes is sent with its spaces.
bool blank(std::string_view text) { return util::trim(text).empty(); }

// About 1.5 s of audio at the bit rate. In 64 bits: the service's bit rate is not bounded.
std::size_t send_buffer(std::uint32_t kbps) {
  // One kbit/s for 1.5 s is 187.5 bytes, hence 375 / 2, multiplied first to keep the half. 128
  // gives 24000 bytes; 32 would give 6000 and is raised to 8192. The floor applies up to 43.
  return std::max<std::size_t>(kMinSendBuffer, std::uint64_t{kbps} * 375 / 2);
}

// Icecast leaves the switch by break, so a kind outside the enumerators also ends up as Icecast.
// Only Shoutcast 2 carries a stream number in its dialect.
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
  void add(std::string_view text) {
    add(std::uint64_t{text.size()});
    bytes(text.data(), text.size());
  }
  // Hashes the value as it lies in memory, so the result depends on the machine's byte order. A
  // narrower integer must be widened by the caller: a uint32_t converts equally well to uint64_t
  // and to bool, and the call would be ambiguous.
  void add(std::uint64_t value) { bytes(&value, sizeof value); }
  void add(bool value) { add(std::uint64_t{value}); }
  template <class T>
  void add(const std::optional<T>& value) {
    add(value.has_value());
    if (value) add(*value);
  }
  std::uint64_t value() const { return hash_; }

 private:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash_ ^= p[i];
      hash_ *= 0x100000001b3ULL;
    }
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Of every source request.
std::string user_agent(const Core& core) {
  return fmt::format("KorvaleBroadcaster/{}", core.options().app_version);
}

}  // namespace

std::expected<std::vector<icecast::SinkSpec>, api::CoreError> build_specs(const Core& core,
                                                                          const State& state,
                                                                          bool take) {
  const auto& config = state.persisted.config;
  if (!config || !state.source_password) {
    return std::unexpected(api::CoreError(api::CoreError::Code::NoConfig));
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // One deadline for all the specs, counted from here, so the time later spent preparing encoders
  // is part of it. Without a take it stays empty.
  if (take) deadline = std::chrono::steady_clock::now() + core.timing().take_deadline;
  const std::string& radio = config->radio.name;
  std::vector<icecast::SinkSpec> specs;
  // Two sendable streams and three targets give six specs, the first stream's three first. With no
  // sendable stream the result is an empty list, not an error.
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
      request.user_agent = user_agent(core);
      request.name = radio;
      request.description = stream.name.empty() ? radio : radio + " " + stream.name;
      request.bitrate = stream.bitrate;
      request.sample_rate = core.sample_rate();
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
                                        .resuming = core.resuming(),
                                        .kind = std::nullopt});
    }
  }
  return specs;
}

std::vector<icecast::SinkSpec> standalone_specs(const Core& core, const State& state) {
  std::vector<icecast::SinkSpec> specs;
  // Raised before use, so the first enabled profile is 0. With A enabled, B disabled, C enabled
  // but not streamable and D streamable, A gets 0 and D gets 2.
  std::int64_t position = -1;
  for (const auto& profile : state.persisted.profiles) {
    if (!profile.enabled) continue;
    // Counted before the format check, so that the position is the one the status list shows.
    ++position;
    if (!api::streamable(profile)) continue;
    const auto saved = state.profile_passwords.find(profile.id);
    std::string password = saved != state.profile_passwords.end() ? saved->second : std::string();
    // Taken before the password is moved into the request below; after that the local string no
    // longer holds it.
    const std::uint64_t fingerprint = profile_fingerprint(profile, password, core.sample_rate());
    specs.push_back(
        icecast::SinkSpec{.stream_id = position,
                          .stream_name = profile.name,
                          .target = profile.name,
                          .request = profile_request(core, profile, std::move(password)),
                          .key = profile.id,
                          .profile_id = profile.id,
                          .listen_url = api::effective_listen_url(profile),
                          .busy_until = std::nullopt,
                          .fingerprint = fingerprint,
                          .resuming = core.resuming(),
                          .kind = profile.kind});
  }
  return specs;
}

icecast::SourceRequest profile_request(const Core& core, const api::ServerProfile& profile,
                                       std::string password) {
  icecast::SourceRequest request;
  request.host = profile.host;
  request.port = profile.port;
  request.tls = profile.tls;
  request.dialect = dialect_of(profile);
  request.mount = profile.mount;
  request.username = blank(profile.username) ? "source" : profile.username;
  request.password = std::move(password);
  request.user_agent = user_agent(core);
  request.name = blank(profile.station_name) ? profile.name : profile.station_name;
  // Falls back to the name chosen just above, which may itself be the profile's name, so the name
  // has to be set first.
  request.description = blank(profile.description) ? request.name : profile.description;
  request.genre = profile.genre;
  request.url = profile.url;
  request.bitrate = profile.bitrate;
  request.sample_rate = core.sample_rate();
  request.channels = 2;
  request.is_public = profile.is_public;
  request.expect_continue = profile.kind == api::ServerKind::Icecast;
  request.send_buffer = send_buffer(profile.bitrate);
  return request;
}

// A field added to the profile must be added here too, or a change to it leaves the fingerprint as
// it was.
std::uint64_t profile_fingerprint(const api::ServerProfile& profile, std::string_view password,
                                  std::uint32_t sample_rate) {
  Fingerprint f;
  f.add(profile.id);
  f.add(profile.name);
  f.add(profile.enabled);
  f.add(static_cast<std::uint64_t>(profile.kind));
  f.add(profile.host);
  f.add(std::uint64_t{profile.port});
  f.add(profile.tls);
  f.add(profile.mount);
  f.add(profile.username);
  // Widened inside the optional, so that an absent number still differs from a present 0.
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

std::vector<api::SinkStatus> sink_statuses(const Core& core, const State& state, bool live) {
  auto running = core.sinks().statuses(live);
  const auto& config = state.persisted.config;
  // With no configuration there are no streams or targets to make placeholders from, so the
  // running senders are the whole list.
  if (!config) return running;
  return backend::cloud_sink_list(std::move(running), config->streams, config->targets);
}

std::vector<api::SinkStatus> standalone_statuses(const State& state,
                                                 const std::vector<api::SinkStatus>& running) {
  return api::standalone_sink_list(state.persisted.profiles, running);
}

}  // namespace korvale::engine
