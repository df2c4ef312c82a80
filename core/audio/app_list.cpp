/*
 * Turns the process ids of the current playback sessions into input entries, one per application
 * name, in the order the host gives them.
 */
#include "core/audio/app_list.hpp"

#include <algorithm>

#include "core/audio/app_names.hpp"
#include "core/audio/process_snapshot.hpp"
#include "core/log/log.hpp"

namespace korvale::audio {

std::vector<api::InputDeviceInfo> list_apps(const AppHost& host) {
  auto pids = host.session_pids();
  if (!pids) {
    log::warn("audio", "listing audio sessions failed: {}", pids.error().text);
    return {};
  }
  std::vector<api::InputDeviceInfo> list;
  for (std::uint32_t pid : *pids) {
    const auto path = exe_path("/proc", pid);
    if (!path) continue;
    std::string id = app_name(exe_stem(*path));
    // Two processes of the same executable give the same id, so only the first becomes an entry
    // and sets its place in the list.
    const bool seen = std::any_of(list.begin(), list.end(),
                                  [&](const api::InputDeviceInfo& e) { return e.name == id; });
    if (!seen) {
      list.push_back(api::InputDeviceInfo{
          .name = std::move(id), .is_default = false, .kind = api::InputDeviceKind::Application});
    }
  }
  return list;
}

}  // namespace korvale::audio
