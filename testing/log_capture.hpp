#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.hpp"

namespace korvale::testkit {

// Records every log line emitted while it lives (any thread).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<log::Entry> entries() const;
  // True when some line's message contains the text (at the level, when given).
  bool contains(std::string_view text) const;
  bool contains(log::Level level, std::string_view text) const;
  std::size_t count(std::string_view text) const;
  // Every message and field value joined, for "this secret appears nowhere" checks.
  std::string all_text() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<log::Entry> entries_;
  int id_;
};

}  // namespace korvale::testkit
