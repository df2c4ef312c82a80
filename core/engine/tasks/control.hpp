#pragma once
#include <asio/awaitable.hpp>

#include <expected>
#include <memory>

#include "core/api/core_error.hpp"
#include "core/control/records.hpp"

namespace korvale::engine {

class Core;

// The engine's side of the control mailbox: another process of this user drops a request file
// and this task runs the command through the very operation the window's command of the same
// name runs, then answers in a result file.
class ControlMailbox {
 public:
  // The task itself; ends on the stop notification or when it sees `stopping`.
  static asio::awaitable<void> run(std::shared_ptr<Core> core);
  // Runs a mailbox command through the engine operation of the window's command of that name,
  // awaited inside the calling task.
  static asio::awaitable<std::expected<void, api::CoreError>> run_command(
      std::shared_ptr<Core> core, control::ControlCommand command);
};

}  // namespace korvale::engine
