#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace korvale::testkit {

// A private Wayland compositor: weston's headless backend on a socket of its own in a runtime
// directory of its own (0700). Tests set XDG_RUNTIME_DIR to runtime_dir() and WAYLAND_DISPLAY to
// name(). Ending it (the destructor) closes every client's connection. The compositor dies with
// the thread that started it: create and destroy it on the test's main thread.
class WestonDisplay {
 public:
  static std::expected<std::unique_ptr<WestonDisplay>, std::string> start();
  ~WestonDisplay();
  WestonDisplay(const WestonDisplay&) = delete;
  WestonDisplay& operator=(const WestonDisplay&) = delete;

  const std::string& name() const { return name_; }
  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  // The compositor's own log, for a failure's message.
  std::string log_text() const;

 private:
  WestonDisplay() = default;

  std::filesystem::path dir_;
  std::filesystem::path runtime_dir_;
  std::string name_;
  pid_t pid_ = -1;
};

}  // namespace korvale::testkit
