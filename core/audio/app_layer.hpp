#pragma once
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/input_device.hpp"
#include "core/audio/app_host.hpp"
#include "core/audio/error.hpp"
#include "core/audio/open_input.hpp"

namespace korvale::audio {

// Capture of one application's sound ("app:<name>"), as the input list and open_input use it.
// Implemented by the application-capture layer; any thread may call.
class AppLayer {
 public:
  virtual ~AppLayer() = default;
  // The applications that play sound now, as "app:" entries.
  virtual std::vector<api::InputDeviceInfo> list_apps() const = 0;
  // Opens the application (the id's trimmed rest); may block for several seconds.
  virtual std::expected<OpenInput, Error> open_app(const std::string& name) const = 0;
};

inline constexpr std::string_view kAppPrefix = "app:";

// Application capture on a sound system's application side: list_apps and open_app of
// app_list.hpp and app_capture.hpp.
std::shared_ptr<const AppLayer> make_app_layer(AppHostPtr host);

}  // namespace korvale::audio
