#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::app {

// What decides how the web view draws: where WebKit's GL would be a software renderer, its
// compositing costs far more than drawing without it.
struct GpuFacts {
  // Each render node ("renderD128") with its kernel driver ("i915"; empty when unknown).
  std::vector<std::pair<std::string, std::string>> render_nodes;
  // The environment entry that sends Mesa to a software renderer, if any
  // ("LIBGL_ALWAYS_SOFTWARE=1", "GALLIUM_DRIVER=llvmpipe").
  std::optional<std::string> software_gl;
};

struct Rendering {
  bool compositing_off = false;
  bool forced_on = false;  // WebKit composites whatever the page asks
  std::string why;         // for the log line
};

inline constexpr const char* kCompositingSetting = "KORVALE_WEBVIEW_COMPOSITING";

// The choice for the machine: the setting ("on" or "off") wins; otherwise compositing is off
// without a GPU render node or with software GL, and WebKit's default elsewhere.
Rendering choose_rendering(std::optional<std::string_view> setting, const GpuFacts& facts);

// Reads the render nodes below `dev_dri` with their drivers from `sys_drm`, and Mesa's software
// switches from the environment. Cheap: a directory listing and a few links.
GpuFacts probe_gpu(const std::filesystem::path& dev_dri = "/dev/dri",
                   const std::filesystem::path& sys_drm = "/sys/class/drm");

// This machine's choice, probed and logged ("web view rendering: …") on the first call.
const Rendering& machine_rendering();

void apply_rendering(WebKitSettings* settings, const Rendering& rendering);

}  // namespace korvale::app
