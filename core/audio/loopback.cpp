/*
 * Turns the name or endpoint id of an output into a running capture of what that output plays. The
 * device is looked up, its output format read, a stream opened with that format, and a watcher
 * attached last. A failure at one of these steps returns at once, so the watcher starts only for a
 * stream that did open.
 */
#include "core/audio/loopback.hpp"

#include <fmt/format.h>

#include "core/audio/capture.hpp"
#include "core/audio/watcher.hpp"
#include "core/log/log.hpp"

namespace korvale::audio {

std::string loopback_name(std::string_view output_name) {
  return fmt::format("{}{}", kLoopbackPrefix, output_name);
}

std::expected<DevicePtr, Error> find_output(const Host& host, std::string_view name) {
  auto devices = host.devices();
  if (!devices) return std::unexpected(layer_error("listing output devices", devices.error()));
  for (const DevicePtr& device : *devices) {
    if (device->supports_output() && names_device(*device, name)) return device;
  }
  return std::unexpected(
      Error{fmt::format("output device \"{}\" not found", name), ErrorKind::not_found});
}

std::expected<OpenInput, Error> open_loopback(const HostPtr& host, const std::string& name) {
  auto device = find_output(*host, name);
  if (!device) return std::unexpected(device.error());
  // From here on the device's own name is used, so an input asked for by id still shows a readable
  // name.
  const std::string output = device_name(**device);
  auto config = (*device)->default_output_config();
  if (!config) return std::unexpected(layer_error(output, config.error()));
  auto input = open_stream(**device, loopback_name(output), *config, true);
  if (!input) return std::unexpected(input.error());
  log::with(log::Level::info, "audio", "loopback opened (PulseAudio monitor)",
            {{"device", output},
             {"sample_rate", std::to_string(config->sample_rate)},
             {"channels", std::to_string(config->channels)}});
  // The watcher gets the name as requested, perhaps an id, so it looks for the same thing the
  // caller did. It shares the input's health object, through which it can fail the input.
  auto watcher =
      Watcher::spawn(input->name, name, host, input->health, Watcher::kPeriod, Watcher::kSilence);
  return std::move(*input).with_guard(std::move(watcher));
}

}  // namespace korvale::audio
