#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace korvale::app {

// Start at login: an XDG autostart entry that starts this program with "--minimized". Errors
// are the system's text. Any thread; callers serialise set_enabled.
class Autostart {
 public:
  // The entry <config home>/autostart/com.korvale.broadcaster.desktop for `program`, the file
  // the running program was started from (not /proc/self/exe: once the installed program has
  // been replaced, that names the old file with " (deleted)" after it). None: set_enabled(true)
  // fails.
  static Autostart for_user(std::filesystem::path program);
  Autostart(std::filesystem::path file, std::filesystem::path program)
      : file_(std::move(file)), program_(std::move(program)) {}

  // On: the entry exists and neither hides itself nor is switched off.
  std::expected<bool, std::string> enabled() const;
  // On writes the entry whole; off removes it (no entry is off already).
  std::expected<void, std::string> set_enabled(bool on) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::filesystem::path program_;
};

// The entry's Exec value: the program quoted by the desktop entry rules, then " --minimized".
std::string autostart_exec(const std::filesystem::path& program);
// The entry's whole text.
std::string autostart_entry(const std::filesystem::path& program);

}  // namespace korvale::app
