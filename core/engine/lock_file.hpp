#pragma once
#include "core/util/unique_fd.hpp"

namespace korvale::engine {

// The open "core.lock" whose exclusive lock keeps a second engine off the data directory; the
// lock ends when the file is closed.
class LockFile {
 public:
  explicit LockFile(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }

 private:
  util::UniqueFd fd_;
};

}  // namespace korvale::engine
