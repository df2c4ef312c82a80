#include "cloud/payload.hpp"

#include <algorithm>
#include <cmath>

#include "core/util/text.hpp"

namespace korvale::cloud::payload {
namespace {

using json::Value;

// Every object we send has its keys in ascending byte order; keys here are never repeated.
Value object(std::vector<Value::Member> members) {
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Value v = Value::empty_object();
  v.object = std::move(members);
  return v;
}

const Value* string_at(const Value& record, std::string_view key) {
  const Value* v = record.find(key);
  return v && v->is_string() ? v : nullptr;
}

std::string string_or(const Value& record, std::string_view key, std::string_view fallback) {
  const Value* v = string_at(record, key);
  return v ? v->string : std::string(fallback);
}

Value non_negative_integer(const Value& record, std::string_view key) {
  const Value* v = record.find(key);
  // A negative integer has its own kind; a fraction or an exponent makes a plain number.
  return Value::from_uint(v && v->kind == Value::Kind::unsigned_integer ? v->unsigned_integer : 0);
}

bool has_control_or_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = util::decode_utf8_at(text, pos);
    if (util::is_control(d.code_point) || util::is_white_space(d.code_point)) return true;
    pos += d.length;
  }
  return false;
}

const Value* profile_of(const Value& entry, std::span<const Value> profiles) {
  const Value* id = string_at(entry, "profileId");
  if (!id) return nullptr;
  for (const Value& p : profiles) {
    const Value* pid = string_at(p, "id");
    if (pid && pid->string == id->string) return &p;
  }
  return nullptr;
}

std::string input_kind(const Value& input) {
  if (const Value* kind = string_at(input, "kind")) return kind->string;
  const Value* device = string_at(input, "device");
  if (!device) return "input";
  if (device->string.starts_with("loopback:")) return "loopback";
  if (device->string.starts_with("app:")) return "application";
  return "input";
}

std::optional<LevelsWindow::Pair> pair_at(const Value& levels, std::string_view key) {
  const Value* v = levels.find(key);
  if (!v || !v->is_array() || v->array.size() < 2) return std::nullopt;
  if (!v->array[0].is_numeric() || !v->array[1].is_numeric()) return std::nullopt;
  return LevelsWindow::Pair{v->array[0].as_double(), v->array[1].as_double()};
}

void fold_max(std::optional<LevelsWindow::Pair>& held, std::optional<LevelsWindow::Pair> read) {
  if (!read) return;
  if (!held) {
    held = read;
    return;
  }
  held->first = std::max(held->first, read->first);
  held->second = std::max(held->second, read->second);
}

// To one decimal, halves away from zero.
Value one_decimal(double d) {
  if (!std::isfinite(d)) return Value{};
  // Beyond 2^52 every double is whole already, and ten times it could overflow.
  if (std::fabs(d) >= 0x1p52) return Value::from_number(d);
  return Value::from_number(std::round(d * 10.0) / 10.0);
}

Value pair_value(const std::optional<LevelsWindow::Pair>& pair) {
  constexpr double kFloorDb = -120.0;
  const auto [left, right] = pair.value_or(LevelsWindow::Pair{kFloorDb, kFloorDb});
  Value v = Value::empty_array();
  v.array.push_back(one_decimal(left));
  v.array.push_back(one_decimal(right));
  return v;
}

}  // namespace

Mode Mode::of(const json::Value& snapshot) {
  const Value* mode = string_at(snapshot, "mode");
  if (!mode) return Unset;
  if (mode->string == "standalone") return Standalone;
  if (mode->string == "korvale") return Korvale;
  return Unset;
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
  return "Unset";
}

bool sending(const json::Value& snapshot) {
  const Value* flag = snapshot.find("sending");
  if (flag && flag->kind == Value::Kind::boolean) return flag->boolean;
  const Value* sinks = snapshot.find("sinks");
  if (!sinks || !sinks->is_array()) return false;
  return std::ranges::any_of(sinks->array, [](const Value& s) {
    const Value* state = string_at(s, "state");
    return state && state->string == "connected";
  });
}

std::string signature(const json::Value& snapshot) {
  const Value* input = snapshot.find("input");
  return string_or(snapshot, "role", "") + "|" + (sending(snapshot) ? "true" : "false") + "|" +
         (input ? string_or(*input, "state", "") : "");
}

json::Value text(const json::Value* value, std::size_t max_chars) {
  if (!value || !value->is_string()) return Value{};
  std::string cleaned;
  const std::string_view raw = value->string;
  for (std::size_t pos = 0; pos < raw.size();) {
    const auto d = util::decode_utf8_at(raw, pos);
    pos += d.length;
    if (!util::is_control(d.code_point)) util::append_utf8(cleaned, d.code_point);
  }
  const std::string_view trimmed = util::trim(cleaned);
  if (trimmed.empty()) return Value{};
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
  const std::size_t tail_at = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view host = rest.substr(0, tail_at);
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    host = host.substr(at + 1);
  }
  if (host.empty()) return std::nullopt;
  std::string address = scheme + "://" + std::string(host) + std::string(rest.substr(tail_at));
  if (address.size() > kMaxBytes) return std::nullopt;
  return address;
}

json::Value sink(const json::Value& entry, std::span<const json::Value> profiles) {
  const Value* profile = profile_of(entry, profiles);
  const Value* profile_name = profile ? string_at(*profile, "name") : nullptr;
  const bool named = profile_name && !util::trim(profile_name->string).empty();

  std::vector<Value::Member> m;
  m.emplace_back("profile_id", text(entry.find("profileId"), 64));
  m.emplace_back("name", text(named ? profile_name : entry.find("target"), 300));
  m.emplace_back("server_kind", profile ? text(profile->find("kind"), 32) : Value{});
  m.emplace_back("bitrate", non_negative_integer(entry, "bitrate"));
  if (const Value* url = string_at(entry, "listenUrl")) {
    if (auto address = sanitize_listen_url(url->string)) {
      m.emplace_back("listen_url", Value::from_string(std::move(*address)));
    }
  }
  m.emplace_back("state", text(entry.find("state"), 32));
  m.emplace_back("error_code", text(entry.find("errorCode"), 64));
  m.emplace_back("since", text(entry.find("since"), 64));
  m.emplace_back("reconnects", non_negative_integer(entry, "reconnects"));
  return object(std::move(m));
}

json::Value heartbeat_body(const json::Value& snapshot, json::Value levels,
                           std::string_view app_version, std::string_view os,
                           std::vector<std::string> executed) {
  static const Value kAbsent;
  const Value* listed = snapshot.find("profiles");
  const std::span<const Value> profiles = listed && listed->is_array()
                                              ? std::span<const Value>(listed->array)
                                              : std::span<const Value>{};

  Value sinks = Value::empty_array();
  if (const Value* entries = snapshot.find("sinks"); entries && entries->is_array()) {
    for (const Value& entry : entries->array) sinks.array.push_back(sink(entry, profiles));
  }

  const Value* found_input = snapshot.find("input");
  const Value& input = found_input ? *found_input : kAbsent;
  Value input_body = object({{"device", text(input.find("device"), 300)},
                             {"state", Value::from_string(string_or(input, "state", "none"))},
                             {"kind", Value::from_string(input_kind(input))}});

  const Value* title = snapshot.find("title");
  const Value* version = string_at(snapshot, "appVersion");

  Value commands = Value::empty_array();
  for (auto& id : executed) commands.array.push_back(Value::from_string(std::move(id)));

  return object({
      {"app_version",
       Value::from_string(version && !version->string.empty() ? version->string
                                                              : std::string(app_version))},
      {"os", Value::from_string(std::string(os))},
      {"role", Value::from_string(string_or(snapshot, "role", "standby"))},
      {"sending", Value::from_bool(sending(snapshot))},
      {"input", std::move(input_body)},
      {"sinks", std::move(sinks)},
      {"levels", std::move(levels)},
      {"title", text(title ? title->find("current") : nullptr, 300)},
      {"executed_commands", std::move(commands)},
  });
}

void LevelsWindow::add(const json::Value& levels) {
  fold_max(rms, pair_at(levels, "rmsDb"));
  fold_max(peak, pair_at(levels, "peakDb"));
  if (const Value* lufs = levels.find("loudnessLufs")) {
    loudness = lufs->is_numeric() ? std::optional(lufs->as_double()) : std::nullopt;
  }
}

json::Value LevelsWindow::take(const json::Value& levels) {
  add(levels);
  Value body = object({{"rms_db", pair_value(rms)},
                       {"peak_db", pair_value(peak)},
                       {"loudness_lufs", loudness ? one_decimal(*loudness) : Value{}}});
  *this = {};
  return body;
}

}  // namespace korvale::cloud::payload
