#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/control/records.hpp"

namespace korvale::control {

// The mailbox through which another process of this user commands the running engine: request
// files "<id>.req.json" and result files "<id>.res.json" in "control" under the data directory.
// Both sides poll; files are only ever replaced whole, so a reader never sees half of one.

inline constexpr std::string_view kDirName = "control";
inline constexpr std::string_view kRequestSuffix = ".req.json";
inline constexpr std::string_view kResultSuffix = ".res.json";
// A request or result is a few dozen bytes; anything bigger is not ours.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;
// Keeps "<id>.res.json" and its temporary ".<name>.<pid>.tmp" within a file name's 255 bytes.
inline constexpr std::size_t kMaxIdBytes = 200;
// Request files looked at in one pass; the others wait, oldest first, for the next passes, so
// that a flooded mailbox holds at most this many requests in memory at once.
inline constexpr std::size_t kMaxRequestsPerPass = 16;
inline constexpr std::chrono::milliseconds kPollEvery{100};

std::filesystem::path control_dir(const std::filesystem::path& data_dir);

// What the engine's control task keeps between its passes. One owner, its thread.
struct MailboxMemory {
  // Request files that could not be removed: taken once, then left alone while they stay.
  std::set<std::string> stuck;
  // The directory was refused and that was said; cleared once a pass runs again.
  bool warned_refused = false;
};

// The requests waiting in the mailbox, oldest file first (ties by name), at most
// kMaxRequestsPerPass files of them; every file looked at is removed, readable or not. A pass
// runs only on a directory of this user that nobody else may write; only regular files of this
// user of at most kMaxFileBytes are read, and a request whose id is longer than kMaxIdBytes is
// refused like an unreadable one. Never fails: a missing directory is an empty mailbox and is
// not created. The engine's control task only.
std::vector<ControlRequest> take_requests(const std::filesystem::path& data_dir,
                                          MailboxMemory& memory);

// Whether a request's id may name its result file: no ".", "/", "\", ":", no control
// character, at most kMaxIdBytes. The empty id is allowed.
bool result_id_allowed(std::string_view id);

// Writes the result file of the id (mode 0600, synced, renamed into place). A refused id and a
// failed write are dropped without a trace. The engine's control task only.
void write_result(const std::filesystem::path& data_dir, std::string_view id,
                  const ControlResult& result);

// Drops a request for the engine running on the directory and waits up to `timeout` for its
// result, looking every kPollEvery; a time-out of zero gives up without looking. The result
// comes back as read (ok false is no error here); `storage` when the request cannot be
// written, `other` "the running instance did not answer" at the time-out. Blocks the calling
// thread: never call it on an engine worker.
std::expected<ControlResult, api::CoreError> send(const std::filesystem::path& data_dir,
                                                  const ControlCommand& command,
                                                  std::chrono::steady_clock::duration timeout);

}  // namespace korvale::control
