/*
 * Turns an input id into an open input, and lists the inputs that can be chosen. open_input()
 * picks the source by the id's form and leaves everything without a known prefix to open_device(),
 * which asks the host afresh on each call. Listing runs entries() once for capture devices and
 * once for outputs, then merges in the applications. Opening reports failures to the caller,
 * whereas listing logs a failed device query and carries on with what is left.
 */
#include "core/audio/inputs.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/audio/capture.hpp"
#include "core/audio/loopback.hpp"
#include "core/audio/tone.hpp"
#include "core/log/log.hpp"
#include "core/util/text.hpp"

namespace korvale::audio {

namespace {

// The trimmed rest of an id after its prefix, or the error for a prefix naming nothing.
std::expected<std::string, Error> prefixed_rest(const std::string& id, std::string_view prefix) {
  // The caller has already matched the prefix, so substr stays in range. An id such as "app:  "
  // trims to nothing and is refused.
  const std::string_view rest = util::trim(std::string_view(id).substr(prefix.size()));
  if (rest.empty()) {
    return std::unexpected(Error{fmt::format("\"{}\" names no device", id), ErrorKind::not_found});
  }
  return std::string(rest);
}

}  // namespace

Inputs::Inputs(HostPtr host, std::shared_ptr<const AppLayer> apps)
    : host_(std::move(host)), apps_(std::move(apps)) {}

std::expected<OpenInput, Error> Inputs::open_input(const std::optional<std::string>& id,
                                                   bool dev_inputs) const {
  // An absent id compares unequal here, so it falls through to the default device without a
  // separate test.
  if (id == kToneId) {
    if (dev_inputs) return open_tone();
    return std::unexpected(
        Error{fmt::format("{} is only available with dev inputs enabled", kToneId)});
  }
  // Prefixes are tested before the device lookup, so an id that starts with one is never matched
  // against capture devices.
  if (id && id->starts_with(kLoopbackPrefix)) {
    auto rest = prefixed_rest(*id, kLoopbackPrefix);
    if (!rest) return std::unexpected(rest.error());
    return open_loopback(host_, *rest);
  }
  if (id && id->starts_with(kAppPrefix)) {
    auto rest = prefixed_rest(*id, kAppPrefix);
    if (!rest) return std::unexpected(rest.error());
    if (!apps_) return std::unexpected(Error{"application capture is not available"});
    return apps_->open_app(*rest);
  }
  return open_device(id);
}

std::expected<OpenInput, Error> Inputs::open_device(const std::optional<std::string>& id) const {
  DevicePtr device;
  if (id) {
    auto devices = host_->devices();
    if (!devices) {
      return std::unexpected(layer_error("listing input devices", devices.error()));
    }
    // The first match in the host's order wins if several devices answer to the id.
    for (const DevicePtr& candidate : *devices) {
      if (candidate->supports_input() && names_device(*candidate, *id)) {
        device = candidate;
        break;
      }
    }
    if (!device) {
      return std::unexpected(
          Error{fmt::format("input device \"{}\" not found", *id), ErrorKind::not_found});
    }
  } else {
    auto fallback = host_->default_input_device();
    // Asking for the default is listing the devices: it fails as the lookup by name does.
    if (!fallback) {
      return std::unexpected(layer_error("listing input devices", fallback.error()));
    }
    // Two levels are unwrapped: the outer result says whether the host could be asked, the inner
    // optional whether it has a default device.
    if (!*fallback) return std::unexpected(Error{"no default input device", ErrorKind::not_found});
    device = std::move(**fallback);
  }

  const std::string name = device_name(*device);
  auto config = device->default_input_config();
  if (!config) return std::unexpected(layer_error(name, config.error()));
  auto input = open_stream(*device, name, *config, false);
  if (input) {
    log::with(log::Level::info, "audio", "input opened",
              {{"device", name},
               {"host", host_->id()},
               {"sample_rate", std::to_string(config->sample_rate)},
               {"channels", std::to_string(config->channels)}});
  }
  return input;
}

// Side supplies member pointers for the queries that differ between capture and output, so one
// loop serves both.
std::vector<api::InputDeviceInfo> Inputs::entries(const Side& side, bool with_formats) const {
  std::optional<std::string> default_name;
  // A failed default lookup is tolerated: default_name stays empty, equals no name, and no entry
  // is marked as default.
  if (auto fallback = ((*host_).*side.default_device)(); fallback && *fallback) {
    default_name = device_name(*fallback->value());
  }
  auto devices = host_->devices();
  if (!devices) {
    log::warn("audio", "listing {} devices failed: {}", side.what, devices.error().text);
    return {};
  }
  std::vector<api::InputDeviceInfo> list;
  for (const DevicePtr& device : *devices) {
    // A device that supports both directions passes this test on each side and so yields an input
    // entry and a loopback entry.
    if (!((*device).*side.supports)()) continue;
    const std::string name = device_name(*device);
    // The default is matched on the bare device name, since default_name never carries the
    // loopback form that an output entry shows.
    api::InputDeviceInfo info{
        .name = side.kind == api::InputDeviceKind::Loopback ? loopback_name(name) : name,
        .is_default = name == default_name,
        .kind = side.kind};
    if (with_formats) {
      // An unreadable configuration costs the entry just its rate and channel count; the device is
      // still listed.
      if (auto config = ((*device).*side.config)()) {
        info.sample_rate = config->sample_rate;
        info.channels = config->channels;
      }
    }
    list.push_back(std::move(info));
  }
  return list;
}

std::vector<api::InputDeviceInfo> Inputs::enumerate(bool dev_inputs, bool with_formats) const {
  static constexpr Side kCapture{"input", &Host::default_input_device, &Device::supports_input,
                                 &Device::default_input_config, api::InputDeviceKind::Input};
  // Outputs are listed as loopbacks because recording one captures its mix.
  static constexpr Side kOutput{"output", &Host::default_output_device, &Device::supports_output,
                                &Device::default_output_config, api::InputDeviceKind::Loopback};
  auto capture = entries(kCapture, with_formats);
  auto loopback = entries(kOutput, with_formats);
  std::vector<api::InputDeviceInfo> apps;
  if (apps_) apps = apps_->list_apps();
  return api::make_input_list(std::move(capture), std::move(loopback), std::move(apps), dev_inputs);
}

std::vector<api::InputDeviceInfo> Inputs::list_devices(bool dev_inputs) const {
  return enumerate(dev_inputs, true);
}

std::vector<std::string> Inputs::list_device_names(bool dev_inputs) const {
  std::vector<std::string> names;
  // Formats are skipped because just the names are kept, which saves a configuration query per
  // device.
  for (auto& info : enumerate(dev_inputs, false)) names.push_back(std::move(info.name));
  return names;
}

}  // namespace korvale::audio
