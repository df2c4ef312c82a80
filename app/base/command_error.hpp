#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/api/core_error.hpp"
#include "core/json/writer.hpp"

namespace korvale::app {

// The one form of a failure that crosses the window boundary: a code and, where it has one, a
// detail. The reply writes it as a compact JSON object, "code" then "detail". A plain value; any
// thread.
class CommandError {
 public:
  CommandError(std::string code, std::optional<std::string> detail)
      : code_(std::move(code)), detail_(std::move(detail)) {}

  const std::string& code() const { return code_; }
  const std::optional<std::string>& detail() const { return detail_; }

  bool operator==(const CommandError&) const = default;

  // {"code":…} with "detail" after it when the error has one.
  void json_write(json::Writer& w) const;

 private:
  std::string code_;
  std::optional<std::string> detail_;
};

// The shell's own failures: both keys always written.
CommandError shell_error(std::string code, std::string detail);
// The engine's error in its own form: "detail" only for the codes that carry a text.
CommandError core_error(const api::CoreError& error);

// The error's compact JSON text, as the page receives it.
std::string to_json(const CommandError& error);
// The texts of shell_error and core_error, for what sends an error as text (the "shell-error"
// event).
std::string shell_error_json(std::string_view code, std::string_view detail);
std::string core_error_json(const api::CoreError& error);

// The text without its leading and trailing Unicode white space; none when nothing is left.
std::optional<std::string> non_empty(const std::optional<std::string>& text);

}  // namespace korvale::app
