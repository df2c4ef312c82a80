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
#include "core/util/thread.hpp"

namespace korvale::engine {
namespace {

constexpr std::string_view kTarget = "core";
// A socket send buffer below this is too small for a reconnect burst at any bit rate.
constexpr std::size_t kMinSendBuffer = 8192;

std::string_view flag(bool value) { return value ? "true" : "false"; }

bool blank(std::string_view text) { return util::trim(text).empty(); }

// About 1.5 s of audio at the bit rate. In 64 bits: the service's bit rate is not bounded.
std::size_t send_buffer(std::uint32_t kbps) {
  return std::max<std::size_t>(kMinSendBuffer, std::uint64_t{kbps} * 375 / 2);
}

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

}  // namespace

void Core::start_sinks(bool take) {
  if (passive_) return;
  struct Skipped {
    api::Role role;
    bool local_stop;
    bool maintenance;
  };
  std::optional<Skipped> skipped;
  std::optional<api::CoreError> refused;
  std::vector<std::string> failures;
  std::size_t senders = 0;
  std::size_t encoders = 0;
  bool standalone = false;
  const bool started = with_state([&](State& s) {
    standalone = s.standalone();
    const auto& role_state = s.persisted.role_state;
    const bool wanted =
        !stopping() && !s.maintenance &&
        (standalone ? s.persisted.standalone.on_air
                    : role_state.role == api::Role::OnAir && !role_state.local_stop);
    if (!wanted) {
      skipped = Skipped{s.role(), !standalone && role_state.local_stop, s.maintenance};
      return false;
    }
    std::vector<icecast::SinkSpec> specs;
    if (standalone) {
      specs = standalone_specs(s);
    } else {
      auto built = build_specs(s, take);
      if (!built) {
        refused = built.error();
        s.last_error = std::move(built.error());
        return false;
      }
      specs = std::move(*built);
    }
    Outputs outputs;
    {
      auto guard = util::lock(sinks_mutex_);
      // A start never adds to running senders; the standalone sync does that.
      if (!sinks_.empty()) return false;
      outputs = output_groups(sinks_, std::move(specs));
      senders = sinks_.size();
    }
    encoders = outputs.groups.size();
    if (audio_) audio_->send(audio::SetOutputs{std::move(outputs.groups)});
    s.take_ack_nudged = false;
    if (outputs.error) s.last_error = std::move(outputs.error);
    failures = std::move(outputs.failures);
    return true;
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
  if (!started) return;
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

void Core::stop_sinks() {
  std::vector<SinkPtr> sinks;
  {
    auto guard = util::lock(sinks_mutex_);
    sinks.swap(sinks_);
  }
  if (sinks.empty()) {
    release_inhibitor();
    return;
  }
  for (auto& sink : sinks) sink->signal_stop();
  if (audio_) audio_->send(audio::SetOutputs{});
  release_inhibitor();
  const std::size_t count = sinks.size();
  log::with(log::Level::info, kTarget, "sinks stopped", {{"sinks", std::to_string(count)}});
  // The senders end their connections on the signal; waiting for their threads is left to a
  // thread of its own so that no caller waits on a slow server.
  auto joiner = util::NamedThread::spawn(
      "sink-join", [sinks = std::move(sinks), limit = timing_.sink_join]() mutable {
        stop_all(std::move(sinks), limit);
      });
  if (joiner) {
    joiner->detach();
  } else {
    // The handles went down with the refused thread: the senders end on their own.
    log::warn(kTarget, "cannot start the sink-join thread: {}", joiner.error().message());
  }
  mark_dirty();
}

void Core::restart_sinks() {
  stop_sinks();
  const bool take = with_state([](const State& s) { return s.persisted.role_state.take(); });
  start_sinks(take);
}

std::expected<std::vector<icecast::SinkSpec>, api::CoreError> Core::build_specs(const State& state,
                                                                                bool take) const {
  const auto& config = state.persisted.config;
  if (!config || !state.source_password) {
    return std::unexpected(api::CoreError(api::CoreError::Code::NoConfig));
  }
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
      request.description = stream.name.empty() ? radio : radio + " " + stream.name;
      request.bitrate = stream.bitrate;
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
  std::int64_t position = -1;
  for (const auto& profile : state.persisted.profiles) {
    if (!profile.enabled) continue;
    // Counted before the format check, so that the position is the one the status list shows.
    ++position;
    if (!api::streamable(profile)) continue;
    const auto saved = state.profile_passwords.find(profile.id);
    std::string password = saved != state.profile_passwords.end() ? saved->second : std::string();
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
  request.username = blank(profile.username) ? "source" : profile.username;
  request.password = std::move(password);
  request.user_agent = user_agent();
  request.name = blank(profile.station_name) ? profile.name : profile.station_name;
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

std::uint64_t Core::profile_fingerprint(const api::ServerProfile& profile,
                                        std::string_view password, std::uint32_t sample_rate) {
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

Core::Outputs Core::output_groups(std::vector<SinkPtr>& sinks,
                                  std::vector<icecast::SinkSpec> specs) {
  std::vector<std::uint32_t> rates;
  for (const auto& sink : sinks) rates.push_back(sink->spec().request.bitrate);
  for (const auto& spec : specs) rates.push_back(spec.request.bitrate);
  std::ranges::sort(rates);
  const auto [duplicates, end] = std::ranges::unique(rates);
  rates.erase(duplicates, end);

  Outputs outputs;
  for (const std::uint32_t rate : rates) {
    // The new specs of this rate move to the back, each side keeping its order.
    const auto of_rate = std::ranges::stable_partition(
        specs, [&](const icecast::SinkSpec& spec) { return spec.request.bitrate != rate; });
    auto encoder = encoder_factory_->create(rate, sample_rate_);
    if (!encoder) {
      // Running senders of this rate stay in the list, without audio.
      auto text = fmt::format("encoder {} kbps: {}", rate, encoder.error());
      outputs.error = api::CoreError(api::CoreError::Code::Audio, text);
      outputs.failures.push_back(std::move(text));
      specs.erase(of_rate.begin(), of_rate.end());
      continue;
    }
    for (auto& spec : of_rate) {
      const std::string key = spec.key;
      auto sink = sink_factory_->spawn(std::move(spec), signals_);
      if (!sink) {
        outputs.failures.push_back(
            fmt::format("cannot start sender {}: {}", key, api::to_string(sink.error())));
        outputs.error = std::move(sink.error());
        continue;
      }
      sinks.push_back(std::move(*sink));
    }
    specs.erase(of_rate.begin(), of_rate.end());
    audio::OutputGroup group{std::move(*encoder), {}};
    for (const auto& sink : sinks) {
      if (sink->spec().request.bitrate == rate) group.feeds.push_back(sink->feed());
    }
    outputs.groups.push_back(std::move(group));
  }
  return outputs;
}

std::vector<api::SinkStatus> Core::running_statuses(bool live) const {
  std::vector<api::SinkStatus> statuses;
  auto guard = util::lock(sinks_mutex_);
  statuses.reserve(sinks_.size());
  for (const auto& sink : sinks_) statuses.push_back(sink->status(live));
  return statuses;
}

std::vector<api::SinkStatus> Core::sink_statuses(const State& state, bool live) const {
  auto running = running_statuses(live);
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
