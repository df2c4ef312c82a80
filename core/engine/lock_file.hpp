#pragma once
#include <unistd.h>

#include <utility>

namespace korvale::engine {

// The open "core.lock" whose exclusive lock keeps a second engine off the data directory; the
// lock ends when the file is closed.
class LockFile {
 public:
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace korvale::engine
