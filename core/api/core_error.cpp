/*
 * Converts the engine's error value to and from JSON and into two texts, one for display and one
 * for diagnostics. The constructor sets the detail exactly when the code carries one, and the
 * writer and both text functions rely on that by testing only the detail. Reading checks the same
 * rule on the input before it builds the error.
 */
#include "core/api/core_error.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log/log.hpp"

namespace korvale::api {

namespace {

using Code = CoreError::Code;

struct CodeTexts {
  std::string_view display;  // for the text-carrying codes the prefix before the detail
  std::string_view debug;
};

// Indexed by the numeric value of the code, so the rows must keep the order of the enumerators. A
// row too few would still compile and leave the last code with empty texts. Other has an empty
// prefix, so its display text is the detail alone.
constexpr std::array<CodeTexts, CoreError::kCodeCount> kTexts{{
    {"not logged in", "NotLoggedIn"},
    {"invalid username or password", "InvalidCredentials"},
    {"this user does not administer that radio", "NotRadioAdmin"},
    {"a radio must be chosen", "RadioRequired"},
    {"a transition is already in progress", "TransitionInProgress"},
    {"the broadcaster is not enabled for this radio yet", "BroadcasterNotEnabled"},
    {"this radio's source password must be renewed by Korvale first", "SourcePasswordUnavailable"},
    {"this device was revoked", "DeviceRevoked"},
    {"a newer version of the app is required to go on air", "UpdateRequired"},
    {"Korvale has not sent the streaming configuration yet", "NoConfig"},
    {"this radio has no stream set up for the Dudezodazoz", "NoStreams"},
    {"this device is already on air", "AlreadyOnAir"},
    {"this device is on air or in a handover", "OnAir"},
    {"an update is being installed", "Maintenance"},
    {"no server is set up to stream to", "NoProfiles"},
    {"this radio has no such channel", "ChannelNotFound"},
    {"the channel can only be changed while this device is on standby", "ChannelChangeOnAir"},
    {"invalid input: ", "InvalidInput"},
    {"backend unreachable: ", "BackendUnreachable"},
    {"backend error: ", "Backend"},
    {"audio error: ", "Audio"},
    {"storage error: ", "Storage"},
    {"", "Other"},
}};

const CodeTexts& texts(Code code) { return kTexts[static_cast<std::size_t>(code)]; }

// The detail as a quoted debug text: quotes and backslashes escaped here, control characters
// as the log facade escapes them.
void append_debug_escaped(std::string& out, std::string_view text) {
  // Quotes and backslashes are handled before log::escape runs; the other way round, any backslash
  // it adds would be doubled.
  std::string quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  out += log::escape(quoted);
}

}  // namespace

// A detail given for a plain code is dropped silently.
CoreError::CoreError(Code code, std::string detail) : code_(code) {
  if (carries_detail(code)) detail_ = std::move(detail);
}

void CoreError::json_write(json::Writer& w) const {
  w.begin_object();
  w.key("code");
  w.string(json_name(code_));
  if (detail_) {
    w.key("detail");
    w.string(*detail_);
  }
  w.end_object();
}

// Accepts an object or a two-element array, reduces both to a pair of pointers into v, and then
// judges them by common rules. The target is assigned only on success, so a failed read leaves it
// unchanged.
json::Status CoreError::json_read(const json::Value& v, CoreError& out) {
  const json::Value* code_value = nullptr;
  const json::Value* detail_value = nullptr;
  if (v.is_object()) {
    for (const auto& [key, member] : v.object) {
      // Picks the pointer this key fills; keys other than these two are ignored.
      const json::Value** slot = key == "code"     ? &code_value
                                 : key == "detail" ? &detail_value
                                                   : nullptr;
      if (!slot) continue;
      // A pointer already set means the key occurred before, even if its value was null.
      if (*slot)
        return json::fail(json::at_position(member, fmt::format("duplicate field `{}`", key)));
      *slot = &member;
    }
    if (!code_value) return json::fail(json::at_position(v, "missing field `code`"));
  } else if (v.is_array()) {
    // Both elements are required even for a plain code, which is then written as ["on_air", null].
    if (v.array.size() != 2) {
      return json::fail(json::at_position(
          v, fmt::format("invalid length {}, expected tuple of 2 elements (code, detail)",
                         v.array.size())));
    }
    code_value = &v.array[0];
    detail_value = &v.array[1];
  } else {
    return json::invalid_type(v, "an engine error (object with \"code\")");
  }

  Code code{};
  if (auto status = json::read_into(*code_value, code); !status) return status;
  // The detail is judged only once the code is known, whichever key came first.
  if (!carries_detail(code)) {
    // For a plain code a null detail counts as absent: {"code":"on_air","detail":null} is read,
    // while a detail of "x" is refused.
    if (detail_value && !detail_value->is_null()) {
      return json::invalid_type(*detail_value, fmt::format("unit variant `{}`", json_name(code)));
    }
    out = CoreError(code);
    return {};
  }
  // Only the object form can get here without a detail, since the array form sets both pointers.
  if (!detail_value) return json::fail(json::at_position(v, "missing field `detail`"));
  // Null is refused here as well, while an empty string is a valid detail.
  if (!detail_value->is_string()) return json::invalid_type(*detail_value, "a string");
  out = CoreError(code, detail_value->string);
  return {};
}

std::string_view json_name(CoreError::Code code) {
  // The argument of json_names only selects the overload; the index picks the name.
  return json_names(code)[static_cast<std::size_t>(code)];
}

// Storage with the detail "disk full" gives "storage error: disk full".
std::string to_string(const CoreError& error) {
  std::string text(texts(error.code()).display);
  if (error.detail()) text += *error.detail();
  return text;
}

std::string debug_string(const CoreError& error) {
  std::string text(texts(error.code()).debug);
  // Tests presence, not length, so an empty detail still prints as InvalidInput("").
  if (error.detail()) {
    text += "(\"";
    append_debug_escaped(text, *error.detail());
    text += "\")";
  }
  return text;
}

}  // namespace korvale::api
