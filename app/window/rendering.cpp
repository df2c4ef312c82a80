/*
 * Decides whether the web view composites, from an environment setting, the kernel's render nodes
 * and Mesa's environment switches. machine_rendering runs the chain once per process: it reads the
 * setting, takes the facts from probe_gpu, hands both to choose_rendering and logs the outcome.
 * choose_rendering itself reads neither files nor the environment, so made-up facts can drive it.
 * apply_rendering then carries a result into WebKit's settings.
 */
#include "app/window/rendering.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/log/log.hpp"
#include "core/util/text.hpp"

namespace korvale::app {
namespace {

constexpr std::string_view kTarget = "app::window";

// Kernel drivers that make a render node without a GPU behind it; Mesa draws in software there.
constexpr std::array<std::string_view, 2> kNoGpuDrivers = {"vgem", "vkms"};
constexpr std::array<std::string_view, 3> kSoftwareDrivers = {"llvmpipe", "softpipe", "swrast"};

// A variable that trims to nothing counts as unset, the same as one that is missing.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string trimmed(util::trim(value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Mesa's own switches to a software renderer, as its environment reads them.
std::optional<std::string> software_gl_from_env() {
  if (auto v = env_value("LIBGL_ALWAYS_SOFTWARE")) {
    const std::string lower = util::ascii_lower(*v);
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "y") {
      return "LIBGL_ALWAYS_SOFTWARE=" + *v;
    }
  }
  // Reached also when LIBGL_ALWAYS_SOFTWARE holds something else, such as "0": that value does not
  // rule out a software driver named here.
  for (const char* name : {"GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE"}) {
    if (auto v = env_value(name)) {
      const std::string lower = util::ascii_lower(*v);
      if (std::ranges::find(kSoftwareDrivers, lower) != kSoftwareDrivers.end() ||
          lower == "kms_swrast") {
        return fmt::format("{}={}", name, *v);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Rendering choose_rendering(std::optional<std::string_view> setting, const GpuFacts& facts) {
  std::string ignored;
  if (setting) {
    const std::string value = util::ascii_lower(util::trim(*setting));
    // Keeps the user's own spelling for the log, while the comparison uses the lower-case copy: "
    // OFF " matches "off" and is reported as "OFF".
    const std::string named = fmt::format("{}={}", kCompositingSetting, util::trim(*setting));
    if (value == "off") return {.compositing_off = true, .forced_on = false, .why = named};
    if (value == "on") return {.compositing_off = false, .forced_on = true, .why = named};
    // An unknown value decides nothing: it adds a note to the reason, and the machine's facts
    // choose as if it were unset.
    if (!value.empty()) ignored = fmt::format("; {} is neither on nor off", named);
  }
  // Comes before the nodes, since a real GPU's node does not help while Mesa is told to draw in
  // software.
  if (facts.software_gl) {
    return {.compositing_off = true,
            .forced_on = false,
            .why = fmt::format("software GL: {}{}", *facts.software_gl, ignored)};
  }
  // One node with a driver outside the list is enough. An empty driver counts as a GPU, so a
  // failed driver lookup leaves WebKit's default.
  for (const auto& [node, driver] : facts.render_nodes) {
    if (std::ranges::find(kNoGpuDrivers, driver) == kNoGpuDrivers.end()) {
      return {.compositing_off = false,
              .forced_on = false,
              .why = fmt::format("GPU render node {} ({}){}", node,
                                 driver.empty() ? "driver unknown" : driver, ignored)};
    }
  }
  return {.compositing_off = true,
          .forced_on = false,
          .why = fmt::format(
              "{}{}",
              facts.render_nodes.empty() ? "no GPU render node" : "no GPU behind the render nodes",
              ignored)};
}

GpuFacts probe_gpu(const std::filesystem::path& dev_dri, const std::filesystem::path& sys_drm) {
  GpuFacts facts;
  std::error_code ec;
  // With `ec`, a directory that cannot be opened gives an empty range instead of an exception, and
  // so no nodes.
  for (const auto& entry : std::filesystem::directory_iterator(dev_dri, ec)) {
    const std::string node = entry.path().filename().string();
    if (!node.starts_with("renderD")) continue;
    std::error_code link_ec;
    const auto driver = std::filesystem::read_symlink(sys_drm / node / "device/driver", link_ec);
    facts.render_nodes.emplace_back(node, link_ec ? "" : driver.filename().string());
  }
  // Directory order is unspecified; sorting keeps the first GPU node, and so the logged reason,
  // the same from run to run.
  std::ranges::sort(facts.render_nodes);
  facts.software_gl = software_gl_from_env();
  return facts;
}

const Rendering& machine_rendering() {
  // The static's initializer runs once even with concurrent first calls; later changes to the
  // environment have no effect.
  static const Rendering chosen = [] {
    const auto setting = env_value(kCompositingSetting);
    Rendering r = choose_rendering(setting, probe_gpu());
    const char* mode = r.compositing_off ? "compositing off"
                       : r.forced_on     ? "compositing on"
                                         : "WebKit's default";
    log::info(kTarget, "web view rendering: {} ({})", mode, r.why);
    return r;
  }();
  return chosen;
}

// With neither flag set the policy is left untouched, which is how WebKit's default stays in
// force.
void apply_rendering(WebKitSettings* settings, const Rendering& rendering) {
  if (rendering.compositing_off) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (rendering.forced_on) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
}

}  // namespace korvale::app
