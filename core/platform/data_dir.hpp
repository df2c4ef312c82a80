#pragma once
#include <filesystem>
#include <string_view>

namespace korvale::platform {

inline constexpr std::string_view kAppDirName = "com.korvale.broadcaster";

// Where the engine keeps its files: the user's configuration directory joined with
// "com.korvale.broadcaster". Not created here. Any thread; reads the environment each call.
std::filesystem::path default_data_dir();

// The configuration directory from its sources (empty = absent): $XDG_CONFIG_HOME when absolute,
// else $HOME/.config, else the passwd entry's home + /.config, else ".".
std::filesystem::path config_dir_from(std::string_view xdg_config_home, std::string_view home,
                                      std::string_view passwd_home);

}  // namespace korvale::platform
