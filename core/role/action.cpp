/*
 * Renders actions as debug text and sends a decision's log lines on. Each action is turned into
 * text by a visitor with one lambda per alternative, and the list form joins those texts.
 */
#include "core/role/action.hpp"

#include <fmt/format.h>

#include <string_view>

namespace korvale::role {
namespace {

// Merges lambdas into one visitor. Without a catch-all, an alternative added to `Action` fails to
// compile until it gets its own lambda.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// A float as a debug text: always with a fraction or an exponent, so 3 reads "3.0".
std::string float_text(float value) {
  std::string text = fmt::format("{}", value);
  // The "n" leaves "inf" and "nan" as they are.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Quotes and backslashes are escaped before log::escape sees the text.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return log::escape(out) + "\"";
}

}  // namespace

std::string debug_string(const Action& action) {
  return std::visit(
      Overload{
          [](const Persist&) -> std::string { return "Persist"; },
          [](const StopSinks&) -> std::string { return "StopSinks"; },
          [](const StartSinks& a) -> std::string {
            return a.take ? "StartSinks { take: true }" : "StartSinks { take: false }";
          },
          [](const SetGain& a) { return "SetGain(" + float_text(a.gain_db) + ")"; },
          [](const SetInput& a) -> std::string {
            return a.device ? "SetInput(Some(" + quoted(*a.device) + "))" : "SetInput(None)";
          },
          [](const Restart&) -> std::string { return "Restart"; },
          [](const HeartbeatNow&) -> std::string { return "HeartbeatNow"; },
          [](const Notice& a) { return "Notice(" + api::debug_string(a.error) + ")"; },
      },
      action);
}

std::string debug_string(std::span<const Action> actions) {
  std::string text = "[";
  for (const auto& action : actions) {
    // Longer than the opening bracket means an earlier action was written.
    if (text.size() > 1) text += ", ";
    text += debug_string(action);
  }
  return text + "]";
}

void Decision::emit_logs() const {
  // The list is kept, so a second call would log the lines again.
  for (const auto& e : logs) log::emit(e.level, e.target, e.message, e.fields);
}

}  // namespace korvale::role
