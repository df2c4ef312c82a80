#pragma once
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/table.hpp"
#include "app/shell/labels.hpp"
#include "core/api/mode.hpp"
#include "core/api/server_profile.hpp"
#include "core/json/value.hpp"

namespace korvale::app::commands {

// The arguments of one call, read by the command's table row. A plain value; any thread.
class Args {
 public:
  using Value = std::variant<std::string, std::optional<std::string>, bool, std::optional<bool>,
                             float, api::Mode, api::ServerProfile, ShellLabels>;

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

  // By the key and kind of the command's row; asking for another is a programming error.
  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  bool boolean(std::string_view key) const { return get<bool>(key); }
  std::optional<bool> optional_boolean(std::string_view key) const {
    return get<std::optional<bool>>(key);
  }
  float number(std::string_view key) const { return get<float>(key); }
  api::Mode mode(std::string_view key) const { return get<api::Mode>(key); }
  const api::ServerProfile& profile(std::string_view key) const {
    return get<api::ServerProfile>(key);
  }
  const ShellLabels& labels(std::string_view key) const { return get<ShellLabels>(key); }

 private:
  template <class T>
  const T& get(std::string_view key) const;

  std::vector<std::pair<std::string_view, Value>> values_;
};

template <class T>
const T& Args::get(std::string_view key) const {
  for (const auto& [k, v] : values_) {
    if (k == key) return std::get<T>(v);
  }
  std::abort();  // the command's row names no such argument
}

// Reads the arguments in table order; the first that cannot be read fails the call with
// "invalid args `key` for command `name`: reason".
std::expected<Args, std::string> read_args(const CommandSpec& command, const json::Value& args);

// One call as the page posts it: the JSON text {"cmd": name, "args": object}, where absent or
// null args mean {}.
struct Call {
  std::string name;
  json::Value args;
};
std::expected<Call, std::string> parse_call(std::string_view text);

}  // namespace korvale::app::commands
