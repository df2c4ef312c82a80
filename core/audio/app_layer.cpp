/*
 * Joins the free functions list_apps and open_app to the AppLayer interface, with a shared host
 * that lives at least as long as the layer.
 */
#include "core/audio/app_layer.hpp"

#include <utility>

#include "core/audio/app_capture.hpp"
#include "core/audio/app_list.hpp"

namespace korvale::audio {

namespace {

class HostApps final : public AppLayer {
 public:
  explicit HostApps(AppHostPtr host) : host_(std::move(host)) {}

  std::vector<api::InputDeviceInfo> list_apps() const override { return audio::list_apps(*host_); }
  std::expected<OpenInput, Error> open_app(const std::string& name) const override {
    // The qualifier is needed: a bare open_app would find this member first.
    return audio::open_app(host_, name);
  }

 private:
  AppHostPtr host_;
};

}  // namespace

std::shared_ptr<const AppLayer> make_app_layer(AppHostPtr host) {
  return std::make_shared<HostApps>(std::move(host));
}

}  // namespace korvale::audio
