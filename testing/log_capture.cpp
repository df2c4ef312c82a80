/*
 * Keeps a copy of the log entries emitted during the object's life and searches them. The receiver
 * may append from any thread, so the readers take the same mutex.
 */
#include "testing/log_capture.hpp"

#include <algorithm>

namespace korvale::testkit {

LogCapture::LogCapture() {
  id_ = log::add_receiver([this](const log::Entry& e) {
    std::lock_guard g(mutex_);
    entries_.push_back(e);
  });
}

LogCapture::~LogCapture() { log::remove_receiver(id_); }

std::vector<log::Entry> LogCapture::entries() const {
  std::lock_guard g(mutex_);
  return entries_;
}

// Takes no lock of its own: count() locks mutex_, which is not recursive.
bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

bool LogCapture::contains(log::Level level, std::string_view text) const {
  std::lock_guard g(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const log::Entry& e) {
    return e.level == level && e.message.find(text) != std::string::npos;
  });
}

// Counts lines, not occurrences; an empty text matches every line.
std::size_t LogCapture::count(std::string_view text) const {
  std::lock_guard g(mutex_);
  return std::count_if(entries_.begin(), entries_.end(), [&](const log::Entry& e) {
    return e.message.find(text) != std::string::npos;
  });
}

std::string LogCapture::all_text() const {
  std::lock_guard g(mutex_);
  std::string out;
  // Target net, message up and a field port of 80 give "net: up port=80".
  for (const auto& e : entries_) {
    out += e.target + ": " + e.message;
    for (const auto& f : e.fields) out += " " + f.name + "=" + f.value;
    out += "\n";
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard g(mutex_);
  entries_.clear();
}

}  // namespace korvale::testkit
