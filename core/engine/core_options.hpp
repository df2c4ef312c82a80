#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace korvale::engine {

// What an engine is started with: the shell's built-in values completed from the environment.
struct CoreOptions {
  std::string backend_url;  // the broadcasting service; trimmed by the engine's start
  std::filesystem::path data_dir;
  std::string app_version;
  std::string os;                                 // the system label
  std::string device_name;                        // this computer's name
  std::optional<std::filesystem::path> extra_ca;  // trusted besides the system's roots
  bool dev_inputs = false;                        // offers the test tone
};

}  // namespace korvale::engine
