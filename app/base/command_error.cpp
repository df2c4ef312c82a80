/*
 * Builds the error values that go to the page and writes them as JSON. The two factories differ in
 * the detail: shell_error always sets one, core_error passes on what the engine's error reports.
 * The text functions chain a factory with to_json.
 */
#include "app/base/command_error.hpp"

#include "core/json/json.hpp"
#include "core/util/text.hpp"

namespace korvale::app {

void CommandError::json_write(json::Writer& w) const {
  w.begin_object();
  w.key("code");
  w.string(code_);
  // Only an absent detail drops the key; an empty text is still written as "detail":"".
  if (detail_) {
    w.key("detail");
    w.string(*detail_);
  }
  w.end_object();
}

CommandError shell_error(std::string code, std::string detail) {
  return CommandError(std::move(code), std::move(detail));
}

CommandError core_error(const api::CoreError& error) {
  return CommandError(std::string(api::json_name(error.code())), error.detail());
}

std::string to_json(const CommandError& error) { return json::to_text(error); }

std::string shell_error_json(std::string_view code, std::string_view detail) {
  return to_json(shell_error(std::string(code), std::string(detail)));
}

std::string core_error_json(const api::CoreError& error) { return to_json(core_error(error)); }

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = util::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  // trimmed is a view into the argument, so the result has to be a copy.
  return std::string(trimmed);
}

}  // namespace korvale::app
