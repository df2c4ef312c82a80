/*
 * Turns an engine snapshot into the contents of usage events: the common fields, an entry for each
 * connected sender that can be described, and the final JSON request body. The label from
 * `mode_label` steers the rest, since it picks which details a sender reports and becomes the
 * event's page path. Standalone servers are described from their saved profile, with host and
 * mount first cut down by the functions in reduce. Nothing is stored or sent here; each stream
 * event carries a key by which a caller can tell repeats.
 */
#include "app/usage/events.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/config/config.hpp"
#include "app/config/services.hpp"
#include "app/usage/reduce.hpp"
#include "core/json/json.hpp"

namespace korvale::app::usage {
namespace {

using json::Value;

// Matches a service domain itself or a name below it. For the domain "example.org",
// "a.example.org" has a '.' at index 13 - 11 - 1 = 1 and matches, while "badexample.org" has a 'd'
// before the suffix and doesn't. The size comparison keeps that index from wrapping below zero.
bool korvale_host(std::string_view host) {
  return std::ranges::any_of(kServices.service_domains, [&](std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
  });
}

std::optional<StreamEvent> standalone_event(const api::SinkStatus& sink,
                                            const std::vector<api::ServerProfile>& profiles) {
  if (!sink.profile_id) return std::nullopt;
  const auto profile = std::ranges::find(profiles, *sink.profile_id, &api::ServerProfile::id);
  // The sender may refer to a profile that is no longer in the list; it then gives no event rather
  // than one with gaps.
  if (profile == profiles.end()) return std::nullopt;
  // Everything below uses the reduced host, so a private server shows up as "private" in the data
  // and in the key alike.
  const std::string host = reduce_host(profile->host, kServices.mesh_suffix);
  const std::string_view scheme = profile->tls ? "https" : "http";
  // The enum value is used as an index, so the name table must keep the order of the enum.
  Data data{{"kind", Value::from_string(
                         std::string(json_names(profile->kind)[static_cast<int>(profile->kind)]))},
            {"target", Value::from_string(korvale_host(host) ? "korvale" : "other")},
            {"host", Value::from_string(host)},
            {"port", Value::from_uint(profile->port)},
            {"tls", Value::from_bool(profile->tls)},
            {"format", Value::from_string(profile->format)},
            {"bitrate", Value::from_uint(profile->bitrate)}};
  std::string endpoint;
  switch (profile->kind) {
    case api::ServerKind::Icecast: {
      const std::string mount = reduce_mount(profile->mount);
      data["mount"] = Value::from_string(mount);
      endpoint = fmt::format("icecast {}://{}:{}{}", scheme, host, profile->port, mount);
      break;
    }
    case api::ServerKind::Shoutcast1:
      endpoint = fmt::format("shoutcast1 {}://{}:{}", scheme, host, profile->port);
      break;
    case api::ServerKind::Shoutcast2: {
      // A profile without a stream id is reported as stream 1.
      const std::uint32_t sid = profile->stream_id.value_or(1);
      data["sid"] = Value::from_uint(sid);
      endpoint = fmt::format("shoutcast2 {}://{}:{} sid {}", scheme, host, profile->port, sid);
      break;
    }
  }
  data["endpoint"] = Value::from_string(endpoint);
  return StreamEvent{"s:" + endpoint, std::move(data)};
}

}  // namespace

// A chosen mode wins over the login state, so a logged-in user in standalone mode is still
// labelled "standalone".
std::optional<std::string> mode_label(const api::Snapshot& snapshot) {
  if (snapshot.mode == api::Mode::Korvale) return "korvale";
  if (snapshot.mode == api::Mode::Standalone) return "standalone";
  if (snapshot.logged_in) return "korvale";
  return std::nullopt;
}

Data base_fields(const api::Snapshot& snapshot, std::string_view label, std::string_view version) {
  Data data{{"version", Value::from_string(std::string(version))},
            {"os", Value::from_string("linux")},
            {"arch", Value::from_string(std::string(build_arch()))},
            {"mode", Value::from_string(std::string(label))}};
  if (label == "korvale" && snapshot.radio) {
    data["radio"] = Value::from_string(snapshot.radio->codename);
  }
  return data;
}

std::vector<StreamEvent> stream_events(const api::Snapshot& snapshot, std::string_view label) {
  std::vector<StreamEvent> out;
  for (const auto& sink : snapshot.sinks) {
    if (sink.state != api::SinkState::Connected) continue;
    // The label decides for the whole snapshot; a sender isn't asked which kind it is.
    if (label == "standalone") {
      if (auto event = standalone_event(sink, snapshot.profiles)) out.push_back(std::move(*event));
    } else {
      // The bitrate is left out of the key, so a change of bitrate alone doesn't make a new event.
      out.push_back({fmt::format("e:{}:{}", sink.stream_id, sink.mount),
                     Data{{"bitrate", Value::from_uint(sink.bitrate)}}});
    }
  }
  return out;
}

std::string event_body(const Identity& identity, std::string_view name, std::string_view label,
                       const Data& data) {
  // `Data` is a sorted map, so the order of the entries here has no effect on the text. The
  // program version isn't taken from `identity`; it is present only if the caller put it in
  // `data`.
  const Data payload{{"website", Value::from_string(identity.site_id)},
                     {"hostname", Value::from_string(identity.hostname)},
                     {"url", Value::from_string("/" + std::string(label))},
                     {"title", Value::from_string(std::string(kAppConfig.product_name))},
                     {"language", Value::from_string("")},
                     {"screen", Value::from_string("")},
                     {"referrer", Value::from_string("")},
                     {"name", Value::from_string(std::string(name))},
                     {"data", json::to_value(data)}};
  const Data body{{"type", Value::from_string("event")}, {"payload", json::to_value(payload)}};
  return json::to_text(body);
}

// Chosen by the preprocessor, so it names the processor the program was built for, not the one
// found at run time. A 32-bit RISC-V build gets "unknown".
std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace korvale::app::usage
