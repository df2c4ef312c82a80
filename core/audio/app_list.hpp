#pragma once
#include <string>
#include <vector>

#include "core/api/input_device.hpp"
#include "core/audio/app_host.hpp"

namespace korvale::audio {

// The applications that play sound now, as "app:" entries named after the executable stem
// of each session's process, by output device and then session, each name once. Never fails: a
// failed listing logs a warning and gives none; a process whose executable cannot be read is left
// out. Any thread; blocks while the server answers.
std::vector<api::InputDeviceInfo> list_apps(const AppHost& host);

}  // namespace korvale::audio
