#pragma once
#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>

namespace korvale::testkit {

// A private X server (Xvfb, 1280x1024, 24 bits) on a display number it picks itself among the
// free ones. Tests point DISPLAY at name(). The server dies with the thread that started it:
// create and destroy it on the test's main thread.
class XvfbDisplay {
 public:
  static std::expected<std::unique_ptr<XvfbDisplay>, std::string> start();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N".
  const std::string& name() const { return name_; }
  // The server's process id, for reading its CPU time from /proc.
  pid_t pid() const { return pid_; }

 private:
  XvfbDisplay() = default;

  std::string name_;
  pid_t pid_ = -1;
};

}  // namespace korvale::testkit
