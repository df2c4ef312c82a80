#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/input_device.hpp"
#include "core/audio/app_layer.hpp"
#include "core/audio/device_layer.hpp"
#include "core/audio/open_input.hpp"

namespace korvale::audio {

// Input ids and the list of selectable inputs. An id is absent (the default capture device),
// "korvale:tone", "loopback:<output>", "app:<application>" or a capture device's name or
// endpoint id; every listed entry's name is an id that open_input accepts.
// open_input is for the processing thread; the listings may run on any thread, several at once.
class Inputs {
 public:
  // apps may be null: then no application is listed and "app:" ids cannot be opened.
  explicit Inputs(HostPtr host, std::shared_ptr<const AppLayer> apps = nullptr);

  std::expected<OpenInput, Error> open_input(const std::optional<std::string>& id,
                                             bool dev_inputs) const;

  // Capture devices, output loopbacks, applications, duplicates removed, the tone last (only
  // with dev_inputs). with_formats also reads each device's default configuration (slower).
  // Never fails as a whole: a source that cannot be read contributes nothing.
  std::vector<api::InputDeviceInfo> enumerate(bool dev_inputs, bool with_formats) const;
  std::vector<api::InputDeviceInfo> list_devices(bool dev_inputs) const;
  std::vector<std::string> list_device_names(bool dev_inputs) const;

  const HostPtr& host() const { return host_; }

 private:
  std::expected<OpenInput, Error> open_device(const std::optional<std::string>& id) const;
  // The capture side or the output side of the device list.
  struct Side {
    std::string_view what;
    std::expected<std::optional<DevicePtr>, Error> (Host::*default_device)() const;
    bool (Device::*supports)() const;
    std::expected<StreamFormat, Error> (Device::*config)() const;
    api::InputDeviceKind kind;
  };
  std::vector<api::InputDeviceInfo> entries(const Side& side, bool with_formats) const;

  HostPtr host_;
  std::shared_ptr<const AppLayer> apps_;
};

// The system's inputs: the default host's devices and loopbacks, and application capture on
// the same sound server.
std::shared_ptr<const Inputs> default_inputs();

}  // namespace korvale::audio
