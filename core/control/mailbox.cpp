/*
 * Carries commands from another process to the running engine through files. send writes a request
 * under a fresh random id, then polls for the result file of that id until one reads or the time
 * runs out; write_result is the engine's side and puts that file there. The id and the suffix are
 * what tie a result to its request.
 */
#include "core/control/mailbox.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "core/persist/json_file.hpp"
#include "core/util/random.hpp"
#include "core/util/text.hpp"

namespace korvale::control {
namespace {

using Clock = std::chrono::steady_clock;
using api::CoreError;

std::filesystem::path file_of(const std::filesystem::path& data_dir, std::string_view id,
                              std::string_view suffix) {
  std::string name(id);
  name += suffix;
  return control_dir(data_dir) / name;
}

// A time-out too long to add to the clock waits for ever instead of overflowing.
Clock::time_point deadline_after(Clock::duration timeout) {
  const auto now = Clock::now();
  // Compares with the room left on the clock, as computing now + timeout first would already
  // overflow.
  if (timeout > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + timeout;
}

}  // namespace

std::filesystem::path control_dir(const std::filesystem::path& data_dir) {
  return data_dir / kDirName;
}

bool result_id_allowed(std::string_view id) {
  if (id.size() > kMaxIdBytes) return false;
  for (std::size_t pos = 0; pos < id.size();) {
    const auto [c, length] = util::decode_utf8_at(id, pos);
    // Without dots and separators an id cannot lead out of the control directory: "../x" is
    // refused at its first character.
    if (c == U'.' || c == U'/' || c == U'\\' || c == U':' || util::is_control(c)) return false;
    pos += length;
  }
  return true;
}

void write_result(const std::filesystem::path& data_dir, std::string_view id,
                  const ControlResult& result) {
  if (!result_id_allowed(id)) return;
  // The sender times out when its result cannot be written; there is nobody else to tell.
  (void)persist::write_json(file_of(data_dir, id, kResultSuffix), result, json::Layout::compact);
}

std::expected<ControlResult, CoreError> send(const std::filesystem::path& data_dir,
                                             const ControlCommand& command,
                                             Clock::duration timeout) {
  const auto id = util::random_uuid();
  if (!id) {
    return std::unexpected(
        CoreError(CoreError::Code::Other, fmt::format("no request id: {}", id.error().message())));
  }
  const auto request = file_of(data_dir, *id, kRequestSuffix);
  if (auto written =
          persist::write_json(request, ControlRequest{*id, command}, json::Layout::compact);
      !written) {
    return std::unexpected(CoreError(CoreError::Code::Storage, written.error().message()));
  }
  const auto result = file_of(data_dir, *id, kResultSuffix);
  const auto deadline = deadline_after(timeout);
  for (;;) {
    const auto now = Clock::now();
    // Tested before the result is looked for, so a time-out of zero ends here. Removing the
    // request keeps an engine that has not yet read it from running the command after the sender
    // gave up.
    if (now >= deadline) {
      // The engine may have taken it already.
      ::unlink(request.c_str());
      return std::unexpected(
          CoreError(CoreError::Code::Other, "the running instance did not answer"));
    }
    // A failed read, be it of a missing or an unreadable file, counts as no answer yet and is
    // tried again.
    if (auto answer = persist::read_json<ControlResult>(result, kMaxFileBytes)) {
      ::unlink(result.c_str());
      return std::move(*answer);
    }
    // With 30 ms left it sleeps 30 ms, not the full 100.
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollEvery, deadline - now));
  }
}

}  // namespace korvale::control
