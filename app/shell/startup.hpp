#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/engine/dudezodazoz.hpp"

namespace korvale::app {

// Start-up facts of the program, apart from GTK. Pure functions, any thread.

// The log folder: $XDG_STATE_HOME when absolute, else <home>/.local/state; then
// "com.korvale.broadcaster/logs".
std::filesystem::path log_dir_from(std::string_view xdg_state_home, std::string_view home);
// The same from the environment (the passwd entry's home when HOME is unset).
std::filesystem::path default_log_dir();

// Two folders compared component by component, so a trailing separator makes no difference.
bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b);

// An argument exactly "--minimized", the program path included.
bool started_minimized(std::span<const std::string> argv);

// An argument exactly "--help" after the program path: the program prints usage_text and ends.
bool help_requested(std::span<const std::string> argv);
// What "--help" prints: a usage line, then each option the program takes as "  --name  what".
std::string usage_text(std::string_view program);

// The shell's options before the environment applies.
engine::CoreOptions builtin_options(std::string_view version, std::string_view backend_url);

// The one line that says how the program starts.
std::string startup_line(const engine::CoreOptions& options, const std::filesystem::path& log_dir,
                         bool crash_reports);

}  // namespace korvale::app
