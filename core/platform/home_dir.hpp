#pragma once
#include <string>

namespace korvale::platform {

// The user's home folder: $HOME when set and not empty, else the home of the user's password
// entry, else empty. Any thread; reads the environment each call.
std::string home_dir();

}  // namespace korvale::platform
