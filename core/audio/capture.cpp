/*
 * Turns a device into a running input: open_stream sizes a ring, builds callbacks that own its
 * producer end, starts the stream and returns the consumer end together with the health that the
 * callbacks share. From then on the data callback fills the ring and touches the health, while the
 * error callback records failures there. The naming helpers decide how a device is shown and
 * matched.
 */
#include "core/audio/capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/audio/sample_convert.hpp"

namespace korvale::audio {

// 48000 Hz stereo gives 2 * 48000 * 2 = 192000 samples. Starting from a size_t keeps the product
// from being computed in 32 bits where size_t is wider.
std::size_t stream_ring_capacity(std::uint32_t rate, std::uint16_t channels) {
  return std::max<std::size_t>(8192, std::size_t{2} * rate * channels);
}

CaptureCallbacks capture_callbacks(SampleFormat format, std::uint16_t channels,
                                   RingProducer producer, std::shared_ptr<InputHealth> health) {
  // At least 1, because the data callback takes a remainder by it.
  const std::size_t frame = std::max<std::uint16_t>(channels, 1);
  const std::size_t bytes = sample_bytes(format);
  auto on_data = [format, frame, bytes, producer = std::move(producer),
                  health = health](const SampleBuffer& buffer) mutable {
    if (buffer.format != format) return;
    const std::size_t room = producer.free_slots();
    if (room < buffer.samples) health->count_overrun();
    std::size_t n = std::min(buffer.samples, room);
    // With 9 free slots and stereo frames, 8 samples are taken.
    n -= n % frame;
    // Free space may wrap round the ring's end, so the input is converted in two parts. The second
    // starts where the first stopped, an offset counted in bytes of the source format.
    const RingRegions free = producer.free_regions(n);
    const auto* raw = static_cast<const unsigned char*>(buffer.data);
    convert_samples(format, raw, free.first.size(), free.first.data());
    convert_samples(format, raw + free.first.size() * bytes, free.second.size(),
                    free.second.data());
    // Published only after both parts are converted, so the reader does not meet unfilled slots.
    producer.commit(n);
    health->touch();
  };
  auto on_error = [health = std::move(health)](const StreamError& error) {
    switch (error.kind) {
      case StreamErrorKind::xrun:
        health->count_overrun();
        return;
      case StreamErrorKind::rerouted:
      case StreamErrorKind::realtime_refused:
        return;
      case StreamErrorKind::access_denied:
        health->fail(Error{error.text, ErrorKind::access_denied});
        return;
      case StreamErrorKind::device_not_available:
      case StreamErrorKind::backend:
        health->fail(Error{error.text});
        return;
    }
  };
  return {std::move(on_data), std::move(on_error)};
}

Error layer_error(const std::string& context, const Error& error) {
  if (error.kind == ErrorKind::access_denied) return error;
  return {fmt::format("{}: {}", context, error.text), error.kind};
}

std::expected<OpenInput, Error> open_stream(const Device& device, const std::string& name,
                                            const StreamFormat& format, bool loopback) {
  auto [producer, consumer] =
      make_sample_ring(stream_ring_capacity(format.sample_rate, format.channels));
  auto health = InputHealth::create();
  health->touch();
  CaptureCallbacks callbacks =
      capture_callbacks(format.format, format.channels, std::move(producer), health);
  auto stream = device.build_input_stream(format, std::move(callbacks.on_data),
                                          std::move(callbacks.on_error), kStreamBuildTimeout);
  if (!stream) return std::unexpected(layer_error(name, stream.error()));
  if (auto started = (*stream)->start(); !started) {
    return std::unexpected(layer_error(name, started.error()));
  }
  // Read now, because the next statement moves the stream into the input.
  const auto period = (*stream)->delivery_period();
  OpenInput input(Source{Source::Stream{std::move(*stream)}}, name, std::move(consumer),
                  std::move(health), format.sample_rate, format.channels, loopback);
  input.delivery_period = period;
  return input;
}

std::string device_name(const Device& device) {
  if (auto name = device.description_name()) return *name;
  return device.display_text();
}

std::optional<std::string> device_id(const Device& device) { return device.id(); }

bool names_device(const Device& device, std::string_view id) {
  // A device without an endpoint id cannot match by it, since an empty optional equals no string.
  return device_name(device) == id || device_id(device) == id;
}

}  // namespace korvale::audio
