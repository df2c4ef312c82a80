#pragma once
#include <cstdint>
#include <expected>
#include <string>

namespace korvale::inhibit {

// A hold on the system's sleep, as the backend identifies it (logind's inhibitor descriptor).
struct InhibitHandle {
  std::int64_t id = -1;
  bool operator==(const InhibitHandle&) const = default;
};

// Keeps the system from sleeping. Called only on the "sleep-inhibit" thread: acquire when the
// broadcast starts, release when it ends. A call that hangs is abandoned by the inhibitor and
// may return long after, so an implementation is held by shared reference.
class InhibitBackend {
 public:
  virtual ~InhibitBackend() = default;

  // Holds off system sleep until release; one call to the system, which may block briefly.
  // Failure: the system's error text.
  virtual std::expected<InhibitHandle, std::string> acquire() = 0;
  virtual void release(InhibitHandle handle) = 0;
};

}  // namespace korvale::inhibit
