/*
 * Checks the rendering choice in two halves. The first test feeds hand-made facts to
 * choose_rendering and compares both flags and the exact reason text. The second builds a small
 * /dev/dri and /sys/class/drm in a temporary directory and runs probe_gpu on it, with Mesa's
 * variables set per case. machine_rendering and apply_rendering are not exercised here.
 */
#include "app/window/rendering.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/env_guard.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app {
namespace {

using Nodes = std::vector<std::pair<std::string, std::string>>;

// The cases run from the facts alone to the setting over them. They pin the order of precedence:
// "on" wins even over software GL, software GL wins over a real GPU's node, and an empty or
// unknown setting falls back to the facts.
TEST(Rendering, CompositingFollowsTheMachineUnlessTheSettingSays) {
  const GpuFacts none;
  const GpuFacts gpu{.render_nodes = Nodes{{"renderD128", "i915"}}, .software_gl = std::nullopt};
  const GpuFacts no_gpu_nodes{.render_nodes = Nodes{{"renderD128", "vgem"}, {"renderD129", "vkms"}},
                              .software_gl = std::nullopt};
  // The first node is virtual and the second has no known driver: the search must go past vgem and
  // accept the unknown one.
  const GpuFacts gpu_after_vgem{.render_nodes = Nodes{{"renderD128", "vgem"}, {"renderD129", ""}},
                                .software_gl = std::nullopt};
  // A real GPU's node together with a software switch, so the case fails if the nodes are looked
  // at first.
  const GpuFacts software{.render_nodes = Nodes{{"renderD128", "amdgpu"}},
                          .software_gl = "LIBGL_ALWAYS_SOFTWARE=1"};
  const struct {
    std::optional<std::string_view> setting;
    // A reference, so the facts above must outlive the table.
    const GpuFacts& facts;
    bool off, forced_on;
    std::string why;
  } cases[] = {
      {std::nullopt, none, true, false, "no GPU render node"},
      {std::nullopt, gpu, false, false, "GPU render node renderD128 (i915)"},
      {std::nullopt, no_gpu_nodes, true, false, "no GPU behind the render nodes"},
      {std::nullopt, gpu_after_vgem, false, false, "GPU render node renderD129 (driver unknown)"},
      {std::nullopt, software, true, false, "software GL: LIBGL_ALWAYS_SOFTWARE=1"},
      {"off", gpu, true, false, "KORVALE_WEBVIEW_COMPOSITING=off"},
      {" OFF ", gpu, true, false, "KORVALE_WEBVIEW_COMPOSITING=OFF"},
      {"on", none, false, true, "KORVALE_WEBVIEW_COMPOSITING=on"},
      {"On", software, false, true, "KORVALE_WEBVIEW_COMPOSITING=On"},
      {"", gpu, false, false, "GPU render node renderD128 (i915)"},
      {"yes", none, true, false,
       "no GPU render node; KORVALE_WEBVIEW_COMPOSITING=yes is neither on nor off"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.setting.value_or("(unset)")) + " / " + c.why;
    const Rendering r = choose_rendering(c.setting, c.facts);
    EXPECT_EQ(r.compositing_off, c.off) << what;
    EXPECT_EQ(r.forced_on, c.forced_on) << what;
    EXPECT_EQ(r.why, c.why) << what;
  }
}

// The paths are passed in, so the machine's own devices play no part; the environment is the real
// one and has to be controlled by guards.
TEST(Rendering, TheProbeReadsRenderNodesTheirDriversAndMesasSwitches) {
  testkit::TempDir root;
  const auto dri = root / "dev/dri";
  const auto drm = root / "sys/class/drm";
  std::filesystem::create_directories(dri);
  // Plain empty files do for device nodes, since the probe looks at names only. card0 must be
  // skipped, and the two render nodes must come back sorted.
  for (const char* node : {"card0", "renderD129", "renderD128"}) std::ofstream(dri / node) << "";
  std::filesystem::create_directories(drm / "renderD128/device");
  // No device/driver link below this one: reading it fails, and the node is kept with an empty
  // driver.
  std::filesystem::create_directories(drm / "renderD129");
  // The link's target is never created. The probe reads the link's text and takes its last
  // component, "amdgpu", without following it.
  std::filesystem::create_directory_symlink("../../../bus/pci/drivers/amdgpu",
                                            drm / "renderD128/device/driver");
  {
    testkit::EnvGuard a("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
    testkit::EnvGuard b("GALLIUM_DRIVER", std::nullopt);
    testkit::EnvGuard c("MESA_LOADER_DRIVER_OVERRIDE", std::nullopt);
    const GpuFacts facts = probe_gpu(dri, drm);
    EXPECT_EQ(facts.render_nodes, (Nodes{{"renderD128", "amdgpu"}, {"renderD129", ""}}));
    EXPECT_EQ(facts.software_gl, std::nullopt);
    // A missing directory must give no nodes rather than an exception.
    EXPECT_TRUE(probe_gpu(root / "no/dri", drm).render_nodes.empty());
  }
  const struct {
    const char* name;
    const char* value;
    std::optional<std::string> software;
  } switches[] = {
      {"LIBGL_ALWAYS_SOFTWARE", "1", "LIBGL_ALWAYS_SOFTWARE=1"},
      {"LIBGL_ALWAYS_SOFTWARE", "true", "LIBGL_ALWAYS_SOFTWARE=true"},
      {"LIBGL_ALWAYS_SOFTWARE", "0", std::nullopt},
      {"GALLIUM_DRIVER", "llvmpipe", "GALLIUM_DRIVER=llvmpipe"},
      {"GALLIUM_DRIVER", "softpipe", "GALLIUM_DRIVER=softpipe"},
      {"GALLIUM_DRIVER", "radeonsi", std::nullopt},
      {"MESA_LOADER_DRIVER_OVERRIDE", "kms_swrast", "MESA_LOADER_DRIVER_OVERRIDE=kms_swrast"},
      {"MESA_LOADER_DRIVER_OVERRIDE", "swrast", "MESA_LOADER_DRIVER_OVERRIDE=swrast"},
  };
  for (const auto& s : switches) {
    // All three switches are cleared in each round, as one left over from the machine running the
    // test could decide the result.
    testkit::EnvGuard a("LIBGL_ALWAYS_SOFTWARE", std::nullopt);
    testkit::EnvGuard b("GALLIUM_DRIVER", std::nullopt);
    testkit::EnvGuard c("MESA_LOADER_DRIVER_OVERRIDE", std::nullopt);
    // Must come after the clearing guards: one of them names the same variable and would undo this
    // value.
    testkit::EnvGuard set(s.name, s.value);
    EXPECT_EQ(probe_gpu(dri, drm).software_gl, s.software) << s.name << "=" << s.value;
  }
}

}  // namespace
}  // namespace korvale::app
