#pragma once
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/api/core_error.hpp"
#include "core/util/unique_fd.hpp"

namespace korvale::engine {

inline constexpr std::string_view kLockFileName = "core.lock";

// The open "core.lock" whose exclusive lock keeps a second engine off the data directory; the
// lock ends when the file is closed.
class LockFile {
 public:
  explicit LockFile(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }

 private:
  util::UniqueFd fd_;
};

// Creates the data directory (0700) and takes "core.lock" in it with flock(LOCK_EX|LOCK_NB).
// flock locks belong to the open file, so a second engine of the same process is refused
// too, which fcntl locks would not do. Fails with `storage`; any thread.
std::expected<LockFile, api::CoreError> acquire_lock(const std::filesystem::path& data_dir);

// Whether an engine holds the lock of the data directory, in this process or another. Creates
// nothing; any thread.
bool instance_running(const std::filesystem::path& data_dir);

}  // namespace korvale::engine
