#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/api/core_error.hpp"

namespace korvale::app {

// The one form of a failure that crosses the window boundary: a compact JSON object with
// "code" and (where it has one) "detail". Pure functions, any thread.

// {"code":code,"detail":detail}, both as JSON strings.
std::string shell_error_json(std::string_view code, std::string_view detail);
// The engine error's own JSON form; should writing it fail, the shell form of "other" with the
// error's display text.
std::string core_error_json(const api::CoreError& error);

// The text without its leading and trailing Unicode white space; none when nothing is left.
std::optional<std::string> non_empty(const std::optional<std::string>& text);

}  // namespace korvale::app
