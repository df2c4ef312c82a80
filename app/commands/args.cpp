/*
 * Turns the text a page posts into a command name and typed arguments. parse_call checks the outer
 * message and leaves the arguments as JSON; read_args then follows the command's table row, and
 * read_value picks by kind the type that goes into Args. The helpers below decide whether a
 * failure is told as a type mismatch or in the reader's own words. Failures come back as text, and
 * no state is kept between calls.
 */
#include "app/commands/args.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "core/json/json.hpp"

namespace korvale::app::commands {
namespace {

using json::Status;

// Names what was found by its type alone: an argument may be a password.
std::unexpected<json::Error> wrong_type(const json::Value& v, std::string_view expected) {
  return json::fail(json::at_position(
      v, fmt::format("invalid type: {}, expected {}", json::kind_name(v), expected)));
}

template <class T>
std::expected<T, json::Error> read_as(const json::Value& v, std::string_view expected) {
  // Whatever the reader objects to, the caller sees a type mismatch: its own message is dropped
  // here.
  T out{};
  if (auto s = json::read_into(v, out); !s) {
    return std::unexpected(wrong_type(v, expected).error());
  }
  return out;
}

template <class T>
std::expected<T, json::Error> read_record(const json::Value& v, std::string_view name) {
  // Only a value that is not an object counts as a type mismatch. Inside the object the reader's
  // error is passed on, since it can name the field at fault.
  if (!v.is_object()) return std::unexpected(wrong_type(v, fmt::format("struct {}", name)).error());
  T out{};
  if (auto s = json::read_into(v, out); !s) return std::unexpected(s.error());
  return out;
}

// Each kind must give exactly the alternative that the matching getter of Args asks for, because
// std::get throws on another one. A null for optional_text is therefore an empty optional string,
// not an empty string.
std::expected<Args::Value, json::Error> read_value(ArgKind kind, const json::Value& v) {
  switch (kind) {
    case ArgKind::text:
      return read_as<std::string>(v, "a string");
    case ArgKind::optional_text:
      return read_as<std::optional<std::string>>(v, "a string or null");
    case ArgKind::boolean:
      return read_as<bool>(v, "a boolean");
    case ArgKind::optional_boolean:
      return read_as<std::optional<bool>>(v, "a boolean or null");
    case ArgKind::number:
      return read_as<float>(v, "f32");
    case ArgKind::mode: {
      // A number here is a type mismatch, while a string that names no mode keeps the reader's
      // error.
      if (!v.is_string()) return std::unexpected(wrong_type(v, "enum Mode").error());
      api::Mode mode{};
      if (auto s = json::read_into(v, mode); !s) return std::unexpected(s.error());
      return mode;
    }
    case ArgKind::profile:
      return read_record<api::ServerProfile>(v, api::ServerProfile::kJsonName);
    case ArgKind::labels: {
      // The labels' reader also takes the array form; the page sends an object only.
      if (!v.is_object()) return std::unexpected(wrong_type(v, "struct ShellLabels").error());
      auto labels = read_labels(v);
      if (!labels) return std::unexpected(labels.error());
      return std::move(*labels);
    }
  }
  std::abort();
}

}  // namespace

std::expected<Args, std::string> read_args(const CommandSpec& command, const json::Value& args) {
  Args out;
  for (const auto& spec : command.args) {
    const auto invalid = [&](std::string_view reason) {
      return std::unexpected(
          fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command.name, reason));
    };
    const json::Value* found = nullptr;
    for (const auto& [key, value] : args.object) {
      // Keys that the row does not name are passed over without an error.
      if (key != spec.key) continue;
      // The search goes on after a match so that a repeated key fails the call instead of one
      // value silently winning.
      if (found) return invalid(json::at_position(value, fmt::format("duplicate field `{}`", key)));
      found = &value;
    }
    const bool optional =
        spec.kind == ArgKind::optional_text || spec.kind == ArgKind::optional_boolean;
    if (!found) {
      if (!optional) {
        return invalid(fmt::format("command {} missing required key {}", command.name, spec.key));
      }
      // An absent optional argument is still added, as an empty value of its own type, because
      // Args aborts when asked for a key it does not hold.
      if (spec.kind == ArgKind::optional_text) {
        out.add(spec.key, std::optional<std::string>{});
      } else {
        out.add(spec.key, std::optional<bool>{});
      }
      continue;
    }
    auto value = read_value(spec.kind, *found);
    if (!value) return invalid(value.error().message);
    out.add(spec.key, std::move(*value));
  }
  return out;
}

std::expected<Call, std::string> parse_call(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(fmt::format("invalid IPC message: {}", doc.error().message));
  if (!doc->is_object()) return std::unexpected(std::string("invalid IPC message: not an object"));
  const json::Value* name = doc->find("cmd");
  if (!name || !name->is_string()) {
    return std::unexpected(std::string("invalid IPC message: no command name"));
  }
  Call call{name->string, json::Value::empty_object()};
  if (const json::Value* args = doc->find("args"); args && !args->is_null()) {
    if (!args->is_object()) {
      return std::unexpected(
          fmt::format("invalid IPC message: the arguments of {} are not an object", call.name));
    }
    call.args = *args;
  }
  return call;
}

}  // namespace korvale::app::commands
