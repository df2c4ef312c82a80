/*
 * Converts control commands to and from JSON and renders them for log lines. One name table serves
 * both directions: a name's position equals the index of its alternative in the variant, so the
 * writer looks up by index and the reader searches by name. Commands without data are written as a
 * bare string, while set_channel becomes an object with that single key around its fields.
 */
#include "core/control/records.hpp"

#include <array>
#include <cstddef>
#include <type_traits>

#include "core/log/log.hpp"

namespace korvale::control {
namespace {

// In the variant's order.
constexpr std::array<std::string_view, std::variant_size_v<ControlCommand::Variant>> kNames = {
    "go_on_air", "local_stop", "logout", "set_channel"};
constexpr std::size_t kSetChannel = 3;

std::optional<std::size_t> index_of(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return i;
  }
  return std::nullopt;
}

// Valid only for the commands without data. json_read handles kSetChannel before calling, and an
// index without its own case becomes Logout, so a further command needs one here.
ControlCommand::Variant unit_variant(std::size_t index) {
  switch (index) {
    case 0:
      return ControlCommand::GoOnAir{};
    case 1:
      return ControlCommand::LocalStop{};
    default:
      return ControlCommand::Logout{};
  }
}

// A text in double quotes as a debug form shows it: quotes and backslashes escaped here,
// control characters as the log facade escapes them.
std::string debug_quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  for (char c : text) {
    // Done before log::escape, whose own backslashes must not be doubled.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return '"' + log::escape(quoted) + '"';
}

}  // namespace

void ControlCommand::json_write(json::Writer& w) const {
  if (const auto* set = std::get_if<SetChannel>(&what)) {
    w.begin_object();
    w.key(kNames[kSetChannel]);
    json::write_value(w, *set);
    w.end_object();
    return;
  }
  w.string(kNames[what.index()]);
}

json::Status ControlCommand::json_read(const json::Value& v, ControlCommand& out) {
  std::string_view name;
  const json::Value* data = nullptr;
  if (v.is_string()) {
    name = v.string;
  } else if (v.is_object() && v.object.size() == 1) {
    name = v.object[0].first;
    data = &v.object[0].second;
  } else {
    return json::invalid_type(v, "enum ControlCommand");
  }
  const auto index = index_of(name);
  if (!index) {
    return json::fail(
        json::at_position(v, json::unknown_variant(name, kNames.data(), kNames.size())));
  }
  if (*index == kSetChannel) {
    if (!data) return json::invalid_type(v, "struct variant ControlCommand::SetChannel");
    // Read into a local first, so a failure leaves out unchanged.
    SetChannel set;
    if (auto status = json::read_record(*data, set); !status) return status;
    out.what = std::move(set);
    return {};
  }
  // So {"logout":null} passes and {"logout":{}} is refused.
  if (data && !data->is_null()) return json::invalid_type(*data, "unit variant");
  out.what = unit_variant(*index);
  return {};
}

std::string log_form(const ControlCommand& command) {
  struct Form {
    std::string operator()(const ControlCommand::GoOnAir&) const { return "GoOnAir"; }
    std::string operator()(const ControlCommand::LocalStop&) const { return "LocalStop"; }
    std::string operator()(const ControlCommand::Logout&) const { return "Logout"; }
    std::string operator()(const ControlCommand::SetChannel& set) const {
      return "SetChannel { slug: " + debug_quoted(set.slug) + " }";
    }
  };
  // A new alternative in the variant does not compile until Form covers it.
  return std::visit(Form{}, command.what);
}

}  // namespace korvale::control
