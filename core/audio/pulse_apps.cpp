/*
 * Adapts the free functions list_apps and open_app to the AppLayer interface, handing each the one
 * server choice kept here, so that listing and opening address the same server.
 */
#include "core/audio/pulse_apps.hpp"

#include <utility>

#include "core/audio/app_capture.hpp"
#include "core/audio/app_list.hpp"

namespace korvale::audio {

namespace {

class PulseApps final : public AppLayer {
 public:
  explicit PulseApps(std::optional<std::string> server) : server_(std::move(server)) {}

  // The audio:: qualifier reaches the free function, which the member of the same name hides.
  std::vector<api::InputDeviceInfo> list_apps() const override { return audio::list_apps(server_); }
  std::expected<OpenInput, std::string> open_app(const std::string& name) const override {
    return audio::open_app(server_, name);
  }

 private:
  std::optional<std::string> server_;
};

}  // namespace

std::shared_ptr<const AppLayer> make_pulse_apps(std::optional<std::string> server) {
  return std::make_shared<PulseApps>(std::move(server));
}

}  // namespace korvale::audio
