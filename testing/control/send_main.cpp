// korvale_control_send DATA_DIR go_on_air|local_stop|logout|set_channel SLUG [TIMEOUT_MS]
// Drops the request, waits for the engine's answer and prints the result file's record as
// compact JSON on one line. Exit 0 with a result (ok or not), 1 when none came, 2 on bad usage.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/control/mailbox.hpp"
#include "core/json/json.hpp"

namespace {

using korvale::control::ControlCommand;

std::optional<ControlCommand> command_of(std::string_view name, const char* slug) {
  if (name == "go_on_air") return ControlCommand{ControlCommand::GoOnAir{}};
  if (name == "local_stop") return ControlCommand{ControlCommand::LocalStop{}};
  if (name == "logout") return ControlCommand{ControlCommand::Logout{}};
  if (name == "set_channel" && slug) return ControlCommand{ControlCommand::SetChannel{slug}};
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: {} DATA_DIR COMMAND [SLUG] [TIMEOUT_MS]\n", argv[0]);
    return 2;
  }
  const std::string_view name = argv[2];
  const bool with_slug = name == "set_channel";
  const auto command = command_of(name, with_slug && argc > 3 ? argv[3] : nullptr);
  if (!command) {
    fmt::print(stderr, "unknown command {}\n", name);
    return 2;
  }
  const int timeout_at = with_slug ? 4 : 3;
  const long timeout_ms = argc > timeout_at ? std::atol(argv[timeout_at]) : 30'000;
  const auto result =
      korvale::control::send(argv[1], *command, std::chrono::milliseconds(timeout_ms));
  if (!result) {
    fmt::print("{}\n", korvale::json::to_text(result.error()));
    return 1;
  }
  fmt::print("{}\n", korvale::json::to_text(*result));
  return 0;
}
