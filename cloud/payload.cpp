/*
 * Turns an engine snapshot and the collected meter levels into the JSON body of a heartbeat.
 * `heartbeat_body` assembles it, calling `sink` for each stream; free text passes through `text`
 * and listener addresses through `sanitize_listen_url`. Objects are built by `object`, which fixes
 * their key order. The only state is in `LevelsWindow`: `add` gathers readings between heartbeats,
 * and `take` closes the window and returns the value to be passed in as `levels`.
 */
#include "cloud/payload.hpp"

#include <algorithm>
#include <cmath>

#include "core/util/text.hpp"

namespace korvale::cloud::payload {
namespace {

using json::Value;

// Every object we send has its keys in ascending byte order; keys here are never repeated.
Value object(std::vector<Value::Member> members) {
  // The sort is not stable, which is harmless only while keys are unique: two equal keys could
  // come out in either order.
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Value v = Value::empty_object();
  v.object = std::move(members);
  return v;
}

// The JSON word of an enumerator, as the engine's records write it.
template <class E>
std::string_view word(E value) {
  // The enumerator's value is the index into the name table, so both must keep the same order.
  return json_names(value)[static_cast<std::size_t>(value)];
}

std::optional<std::string_view> view_of(const std::optional<std::string>& value) {
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

bool has_control_or_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = util::decode_utf8_at(text, pos);
    if (util::is_control(d.code_point) || util::is_white_space(d.code_point)) return true;
    pos += d.length;
  }
  return false;
}

// Returns the first profile with the sink's id, or null when the sink has none or the id matches
// no profile; callers must handle both. The pointer refers into `profiles` and lives no longer
// than it does.
const api::ServerProfile* profile_of(const api::SinkStatus& entry,
                                     std::span<const api::ServerProfile> profiles) {
  if (!entry.profile_id) return nullptr;
  for (const auto& p : profiles) {
    if (p.id == *entry.profile_id) return &p;
  }
  return nullptr;
}

// Only a prefix at the very start counts, in exact case. A missing device and one without a known
// prefix are both "input".
std::string input_kind(const std::optional<std::string>& device) {
  if (!device) return "input";
  if (device->starts_with("loopback:")) return "loopback";
  if (device->starts_with("app:")) return "application";
  return "input";
}

std::optional<LevelsWindow::Pair> pair_of(const std::array<float, 2>& pair) {
  if (!std::isfinite(pair[0]) || !std::isfinite(pair[1])) return std::nullopt;
  return LevelsWindow::Pair{pair[0], pair[1]};
}

void fold_max(std::optional<LevelsWindow::Pair>& held, std::optional<LevelsWindow::Pair> read) {
  if (!read) return;
  if (!held) {
    held = read;
    return;
  }
  // Each channel keeps its own maximum, so the two may come from different frames: (-20, -10) held
  // and (-15, -30) read give (-15, -10).
  held->first = std::max(held->first, read->first);
  held->second = std::max(held->second, read->second);
}

// To one decimal, halves away from zero.
Value one_decimal(double d) {
  // JSON has no way to write infinity or NaN, so such a value becomes null.
  if (!std::isfinite(d)) return Value{};
  // Beyond 2^52 every double is whole already, and ten times it could overflow.
  if (std::fabs(d) >= 0x1p52) return Value::from_number(d);
  // For example, -12.25 becomes -122.5, is rounded to -123 and ends as -12.3.
  return Value::from_number(std::round(d * 10.0) / 10.0);
}

Value pair_value(const std::optional<LevelsWindow::Pair>& pair) {
  constexpr double kFloorDb = -120.0;
  // The floor stands in only for a window without a reading; a measured level below -120 passes
  // unchanged.
  const auto [left, right] = pair.value_or(LevelsWindow::Pair{kFloorDb, kFloorDb});
  Value v = Value::empty_array();
  v.array.push_back(one_decimal(left));
  v.array.push_back(one_decimal(right));
  return v;
}

}  // namespace

Mode Mode::of(const api::Snapshot& snapshot) {
  if (!snapshot.mode) return Unset;
  return *snapshot.mode == api::Mode::Standalone ? Standalone : Korvale;
}

std::string_view Mode::name() const {
  switch (value_) {
    case Standalone:
      return "Standalone";
    case Korvale:
      return "Korvale";
    case Unset:
      break;
  }
  // `Unset` breaks out of the switch to arrive here, which also gives a value outside the enum a
  // name.
  return "Unset";
}

std::string signature(const api::Snapshot& snapshot) {
  return std::string(word(snapshot.role)) + "|" + (snapshot.sending ? "true" : "false") + "|" +
         std::string(word(snapshot.input.state));
}

json::Value text(std::optional<std::string_view> value, std::size_t max_chars) {
  if (!value) return Value{};
  std::string cleaned;
  const std::string_view raw = *value;
  for (std::size_t pos = 0; pos < raw.size();) {
    const auto d = util::decode_utf8_at(raw, pos);
    pos += d.length;
    if (!util::is_control(d.code_point)) util::append_utf8(cleaned, d.code_point);
  }
  // Trimming has to follow the removal above, since a control character at the edge would
  // otherwise shield the spaces behind it.
  const std::string_view trimmed = util::trim(cleaned);
  if (trimmed.empty()) return Value{};
  // `cut` counts bytes and `chars` counts code points, so a multi-byte character is never split:
  // "aéb" with a limit of 2 stops at byte 3 and gives "aé". As the cut comes after trimming, the
  // result may end in a space.
  std::size_t cut = 0;
  for (std::size_t chars = 0; cut < trimmed.size() && chars < max_chars; ++chars) {
    cut += util::decode_utf8_at(trimmed, cut).length;
  }
  return Value::from_string(std::string(trimmed.substr(0, cut)));
}

std::optional<std::string> sanitize_listen_url(std::string_view raw) {
  constexpr std::size_t kMaxBytes = 1000;
  const std::string_view trimmed = util::trim(raw);
  const std::size_t sep = trimmed.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = util::ascii_lower(trimmed.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view rest = trimmed.substr(sep + 3);
  if (has_control_or_space(rest)) return std::nullopt;
  // The host part ends at the first slash, question mark or hash, or at the end of the text. An
  // "@" further on belongs to the path or query and must not be taken for user information.
  const std::size_t tail_at = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view host = rest.substr(0, tail_at);
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    host = host.substr(at + 1);
  }
  if (host.empty()) return std::nullopt;
  std::string address = scheme + "://" + std::string(host) + std::string(rest.substr(tail_at));
  // The limit applies to the rebuilt address, and one that is too long is refused whole, because a
  // shortened address would lead somewhere else.
  if (address.size() > kMaxBytes) return std::nullopt;
  return address;
}

json::Value sink(const api::SinkStatus& entry, std::span<const api::ServerProfile> profiles) {
  const api::ServerProfile* profile = profile_of(entry, profiles);
  // A profile with a blank name is treated like a missing one for the name, and the sink's target
  // is shown in its place.
  const bool named = profile && !util::trim(profile->name).empty();

  std::vector<Value::Member> m;
  m.emplace_back("profile_id", text(view_of(entry.profile_id), 64));
  m.emplace_back("name", text(named ? profile->name : entry.target, 300));
  m.emplace_back("server_kind", profile ? text(word(profile->kind), 32) : Value{});
  m.emplace_back("bitrate", Value::from_uint(entry.bitrate));
  // This key is left out when there is no usable address, whereas the other optional ones are sent
  // as null.
  if (entry.listen_url) {
    if (auto address = sanitize_listen_url(*entry.listen_url)) {
      m.emplace_back("listen_url", Value::from_string(std::move(*address)));
    }
  }
  m.emplace_back("state", text(word(entry.state), 32));
  m.emplace_back("error_code", text(view_of(entry.error_code), 64));
  m.emplace_back("since", text(view_of(entry.since), 64));
  m.emplace_back("reconnects", Value::from_uint(entry.reconnects));
  return object(std::move(m));
}

json::Value heartbeat_body(const api::Snapshot& snapshot, json::Value levels,
                           std::string_view app_version, std::string_view os,
                           std::vector<std::string> executed) {
  Value sinks = Value::empty_array();
  for (const auto& entry : snapshot.sinks) sinks.array.push_back(sink(entry, snapshot.profiles));

  const auto& input = snapshot.input;
  Value input_body = object({{"device", text(view_of(input.device), 300)},
                             {"state", Value::from_string(std::string(word(input.state)))},
                             {"kind", Value::from_string(input_kind(input.device))}});

  Value commands = Value::empty_array();
  // The list was passed by value, so its strings can be moved out.
  for (auto& id : executed) commands.array.push_back(Value::from_string(std::move(id)));

  return object({
      {"app_version", Value::from_string(snapshot.app_version.empty() ? std::string(app_version)
                                                                      : snapshot.app_version)},
      {"os", Value::from_string(std::string(os))},
      {"role", Value::from_string(std::string(word(snapshot.role)))},
      {"sending", Value::from_bool(snapshot.sending)},
      {"input", std::move(input_body)},
      {"sinks", std::move(sinks)},
      {"levels", std::move(levels)},
      {"title", text(view_of(snapshot.title.current), 300)},
      {"executed_commands", std::move(commands)},
  });
}

void LevelsWindow::add(const api::Levels& levels) {
  fold_max(rms, pair_of(levels.rms_db));
  fold_max(peak, pair_of(levels.peak_db));
  const auto lufs = levels.loudness_lufs;
  // Loudness follows the latest frame and not the loudest: a frame without a finite value clears
  // an earlier reading.
  loudness = lufs && std::isfinite(*lufs) ? std::optional<double>(*lufs) : std::nullopt;
}

json::Value LevelsWindow::take(const api::Levels& levels) {
  // Adding first means that even a window with no earlier frame reports the current levels.
  add(levels);
  // The body must be complete before the window is reset, as it is built from the same fields.
  Value body = object({{"rms_db", pair_value(rms)},
                       {"peak_db", pair_value(peak)},
                       {"loudness_lufs", loudness ? one_decimal(*loudness) : Value{}}});
  *this = {};
  return body;
}

}  // namespace korvale::cloud::payload
