/*
 * Builds the texts that describe a failed or panicked task, and sends a panic to both the error
 * log and the panic report under a "task" label.
 */
#include "core/runtime/completion.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/util/panic.hpp"

namespace korvale::runtime {

std::string TaskFailure::message() const { return fmt::format("core task failed: {}", reason); }

std::string panicked(std::string_view what) { return fmt::format("task panicked: {}", what); }

namespace detail {

void log_panic(std::string_view what) {
  log::error("runtime", "task panicked: {}", what);
  util::report_panic("task", what);
}

}  // namespace detail
}  // namespace korvale::runtime
