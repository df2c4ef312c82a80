// Stand-in until the payload module lands; only what the runner's tests read.
#include "cloud/payload.hpp"

namespace korvale::cloud::payload {
namespace {

const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

std::string string_or(const json::Value& v, std::string_view key, std::string fallback) {
  const auto* m = member(v, key);
  return m && m->is_string() ? m->string : fallback;
}

json::Value object(std::vector<json::Value::Member> members) {
  auto o = json::Value::empty_object();
  o.object = std::move(members);
  return o;
}

}  // namespace

Mode Mode::of(const json::Value& snapshot) {
  const auto* m = member(snapshot, "mode");
  if (m && m->is_string() && m->string == "standalone") return Standalone;
  if (m && m->is_string() && m->string == "korvale") return Korvale;
  return Unset;
}

std::string_view Mode::name() const {
  switch (value_) {
    case Standalone:
      return "Standalone";
    case Korvale:
      return "Korvale";
    default:
      return "Unset";
  }
}

bool sending(const json::Value& snapshot) {
  const auto* s = member(snapshot, "sending");
  return s && s->kind == json::Value::Kind::boolean && s->boolean;
}

std::string signature(const json::Value& snapshot) {
  std::string state;
  if (const auto* input = member(snapshot, "input")) state = string_or(*input, "state", "");
  return string_or(snapshot, "role", "") + "|" + (sending(snapshot) ? "true" : "false") + "|" +
         state;
}

json::Value text(const json::Value* value, std::size_t) {
  return value && value->is_string() ? *value : json::Value{};
}

std::optional<std::string> sanitize_listen_url(std::string_view raw) { return std::string(raw); }

json::Value sink(const json::Value& entry, std::span<const json::Value>) { return entry; }

json::Value heartbeat_body(const json::Value& snapshot, json::Value levels,
                           std::string_view app_version, std::string_view os,
                           std::vector<std::string> executed) {
  auto ids = json::Value::empty_array();
  for (auto& id : executed) ids.array.push_back(json::Value::from_string(std::move(id)));
  return object({{"app_version", json::Value::from_string(std::string(app_version))},
                 {"executed_commands", std::move(ids)},
                 {"levels", std::move(levels)},
                 {"os", json::Value::from_string(std::string(os))},
                 {"role", json::Value::from_string(string_or(snapshot, "role", "standby"))},
                 {"sending", json::Value::from_bool(sending(snapshot))}});
}

void LevelsWindow::add(const json::Value&) {}

json::Value LevelsWindow::take(const json::Value& levels) {
  add(levels);
  *this = {};
  return json::Value::empty_object();
}

}  // namespace korvale::cloud::payload
