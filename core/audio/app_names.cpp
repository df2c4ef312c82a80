/*
 * Builds an application's prefixed name and the error for one that is not running, with the name
 * in its text.
 */
#include "core/audio/app_names.hpp"

#include <fmt/format.h>

#include "core/audio/app_layer.hpp"

namespace korvale::audio {

std::string app_name(std::string_view stem) { return fmt::format("{}{}", kAppPrefix, stem); }

Error app_not_running(std::string_view name) {
  return {fmt::format("{}: {}", kAppNotRunning, name), ErrorKind::app_not_running};
}

}  // namespace korvale::audio
