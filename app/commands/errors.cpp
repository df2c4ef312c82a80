/*
 * Writes failures as JSON text and trims optional texts, falling back to the shell form when an
 * engine error cannot be written.
 */
#include "app/commands/errors.hpp"

#include <exception>

#include "core/json/json.hpp"
#include "core/util/text.hpp"

namespace korvale::app {

std::string shell_error_json(std::string_view code, std::string_view detail) {
  json::TextWriter w(json::Layout::compact);
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("detail");
  w.string(detail);
  w.end_object();
  return w.take();
}

std::string core_error_json(const api::CoreError& error) {
  try {
    return json::to_text(error);
  } catch (const std::exception&) {
    return shell_error_json("other", api::to_string(error));
  }
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = util::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  // Copies, because trimmed only views the caller's text. "  a " gives "a", and "   " has already
  // given none.
  return std::string(trimmed);
}

}  // namespace korvale::app
