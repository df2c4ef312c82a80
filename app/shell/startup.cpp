/*
 * Works out the facts the program needs before its window exists: the log folder, command-line
 * switches, the engine's first options and the line that logs them. The path and argument helpers
 * judge only the text they are given, so they can be tested without touching the disk. The
 * environment and the platform are read in default_log_dir and builtin_options.
 */
#include "app/shell/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/platform/data_dir.hpp"
#include "core/platform/device_name.hpp"
#include "core/platform/home_dir.hpp"
#include "core/platform/os_label.hpp"

namespace korvale::app {
namespace {

// An unset variable and an empty one look the same to the caller. The view points into the
// environment, so use it before anything changes that variable.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Normalising is done on the text alone: "." and doubled separators go, but symbolic links are not
// followed. A trailing separator yields an empty last part, which is dropped, so "/a/b/" and
// "/a/b" both give "/", "a", "b".
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : p.lexically_normal()) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

std::filesystem::path log_dir_from(std::string_view xdg_state_home, std::string_view home) {
  std::filesystem::path state(xdg_state_home);
  // An empty path is not absolute either, so an unset variable takes the same fallback as a
  // relative one. The relative value is dropped, not appended to the home folder.
  if (!state.is_absolute()) state = std::filesystem::path(home) / ".local/state";
  return state / platform::kAppDirName / "logs";
}

std::filesystem::path default_log_dir() {
  return log_dir_from(env("XDG_STATE_HOME"), platform::home_dir());
}

bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

bool started_minimized(std::span<const std::string> argv) {
  return std::ranges::find(argv, "--minimized") != argv.end();
}

bool help_requested(std::span<const std::string> argv) {
  // Needed before subspan(1), which is undefined on an empty span.
  if (argv.empty()) return false;
  const auto options = argv.subspan(1);
  return std::ranges::find(options, "--help") != options.end();
}

std::string usage_text(std::string_view program) {
  return fmt::format(
      "Usage: {} [--minimized]\n"
      "Makes this computer the live source of an internet radio station.\n"
      "\n"
      "  --minimized  start with the window hidden (start at login passes it)\n"
      "  --help       print this help and end\n"
      "\n"
      "GTK's own options, such as --display=DISPLAY, apply too.\n",
      program);
}

// Fields not assigned here, such as dev_inputs and extra_ca, keep the defaults of CoreOptions.
engine::CoreOptions builtin_options(std::string_view version, std::string_view backend_url) {
  engine::CoreOptions options;
  options.backend_url = backend_url;
  options.data_dir = platform::default_data_dir();
  options.app_version = version;
  options.os = platform::os_label();  // before the device name, as the engine's start reads them
  options.device_name = platform::device_name();
  return options;
}

std::string startup_line(const engine::CoreOptions& options, const std::filesystem::path& log_dir,
                         bool crash_reports) {
  // Values fill the placeholders by position, so text and arguments must change together. The
  // system and device names are quoted because they may contain spaces.
  return fmt::format(
      "Korvale Dudezodazoz {} ({}) starting: backend={} os=\"{}\" device=\"{}\" data_dir={} "
      "log_dir={} dev_inputs={} extra_ca={} crash_reports={}",
      options.app_version, "unknown", options.backend_url, options.os, options.device_name,
      options.data_dir.string(), log_dir.string(), options.dev_inputs,
      options.extra_ca ? options.extra_ca->string() : "none", crash_reports);
}

}  // namespace korvale::app
