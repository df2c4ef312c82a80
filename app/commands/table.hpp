#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace korvale::app::commands {

// What the page may send for one argument.
enum class ArgKind : std::uint8_t {
  text,
  optional_text,
  boolean,
  optional_boolean,
  number,  // any JSON number, read as a 32-bit float
  mode,
  profile,  // a ServerProfile object
  labels,   // a ShellLabels object
};

// Where a body runs: on the thread that delivers the call, or as a task on the shell's pool
// (with its blocking work on the pool's blocking threads).
enum class Runs : std::uint8_t { inline_body, task, task_with_blocking_part };

// Whether the dispatcher applies engine access before the body; `body` means the body applies
// it itself, after the work it must do first.
enum class Access : std::uint8_t { none, engine, body };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  Access access;
  std::span<const ArgSpec> args;  // in reading order
};

// The window's 35 commands. Constant; any thread.
std::span<const CommandSpec> command_table();

// The command of that exact name (letter case counts), or none.
const CommandSpec* find_command(std::string_view name);

}  // namespace korvale::app::commands
