/*
 * Presents the sound server's sources and sinks as recordable devices. Each listing or default
 * lookup takes a new snapshot through query() and turns the chosen endpoints into device objects.
 * A device keeps its own copy of the server string and endpoint, so it describes the moment of its
 * query and does not follow later changes. Opening one checks the requested format, picks the
 * source to record and passes the callbacks on to build_record_stream().
 */
#include "core/audio/pulse/host.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/audio/pulse/query.hpp"
#include "core/audio/pulse/stream.hpp"

namespace korvale::audio::pulse {

namespace {

// One endpoint of a snapshot. Its kind decides which default format it offers and which source is
// recorded, and its methods are all const, so the endpoint stays as it was queried.
class PulseDevice final : public Device {
 public:
  PulseDevice(std::optional<std::string> server, Endpoint endpoint)
      : server_(std::move(server)), endpoint_(std::move(endpoint)) {}

  // An empty description is an error here, while display_text() and id() still work because they
  // use the endpoint's name.
  std::expected<std::string, Error> description_name() const override {
    if (endpoint_.description.empty()) {
      return std::unexpected(Error{fmt::format("{} has no description", endpoint_.name)});
    }
    return endpoint_.description;
  }
  std::string display_text() const override { return endpoint_.name; }
  std::optional<std::string> id() const override { return endpoint_.name; }
  bool supports_input() const override { return endpoint_.kind == Endpoint::Kind::source; }
  bool supports_output() const override { return endpoint_.kind == Endpoint::Kind::sink; }

  std::expected<StreamFormat, Error> default_input_config() const override {
    if (!supports_input()) return std::unexpected(not_a("a capture"));
    return format();
  }
  std::expected<StreamFormat, Error> default_output_config() const override {
    if (!supports_output()) return std::unexpected(not_a("an output"));
    return format();
  }

  // Accepts f32 only, the sample format that both default configurations offer; another one is
  // refused before the target is put together.
  std::expected<std::unique_ptr<InputStream>, Error> build_input_stream(
      const StreamFormat& format, DataCallback on_data, ErrorCallback on_error,
      std::chrono::milliseconds timeout) const override {
    if (format.format != SampleFormat::f32) {
      return std::unexpected(
          Error{fmt::format("sample format {} is not recorded here", format_name(format.format))});
    }
    RecordTarget target;
    target.server = server_;
    // A sink cannot be recorded directly, so its monitor source stands in for it: "speakers" is
    // recorded from "speakers.monitor".
    target.source = supports_output() ? endpoint_.monitor_source : endpoint_.name;
    target.spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, format.sample_rate,
                                 static_cast<std::uint8_t>(format.channels)};
    // Keeping the device's own channel map spares the server a remix.
    if (format.channels == endpoint_.spec.channels) target.map = endpoint_.map;
    // The spec holds the channel count in 8 bits, so the original number is checked as well: 258
    // would be narrowed to 2 and pass as valid.
    if (format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&target.spec)) {
      return std::unexpected(Error{fmt::format("unusable stream format ({} Hz, {} channels)",
                                               format.sample_rate, format.channels)});
    }
    return build_record_stream(target, std::move(on_data), std::move(on_error), timeout);
  }

 private:
  // The device's own rate and channels; the server converts its samples to float32 for us.
  StreamFormat format() const {
    return {endpoint_.spec.rate, endpoint_.spec.channels, SampleFormat::f32};
  }
  // `what` brings its own article, which gives for example "mic is not an output device".
  Error not_a(std::string_view what) const {
    return {fmt::format("{} is not {} device", endpoint_.name, what)};
  }

  std::optional<std::string> server_;
  Endpoint endpoint_;
};

class PulseHost final : public Host {
 public:
  explicit PulseHost(std::optional<std::string> server) : server_(std::move(server)) {}

  std::string id() const override { return "PulseAudio"; }

  // Lists capture sources first, then sinks. Monitors are left out because the entry of a sink
  // already records through its monitor. The snapshot belongs to this call, so its endpoints can
  // be moved out.
  std::expected<std::vector<DevicePtr>, Error> devices() const override {
    auto snapshot = query(server_, kQueryTimeout);
    if (!snapshot) return std::unexpected(snapshot.error());
    std::vector<DevicePtr> list;
    for (Endpoint& source : snapshot->sources) {
      if (!source.is_monitor) list.push_back(device(std::move(source)));
    }
    for (Endpoint& sink : snapshot->sinks) list.push_back(device(std::move(sink)));
    return list;
  }

  // A monitor as the server's default source is not a capture device: then there is none.
  std::expected<std::optional<DevicePtr>, Error> default_input_device() const override {
    auto snapshot = query(server_, kQueryTimeout);
    if (!snapshot) return std::unexpected(snapshot.error());
    for (Endpoint& source : snapshot->sources) {
      if (source.name == snapshot->default_source && !source.is_monitor) {
        return device(std::move(source));
      }
    }
    // An empty optional means that the server answered but has no usable default; a failed query
    // is returned as an error instead.
    return std::nullopt;
  }

  // Matches the default sink by name alone. If no sink in the snapshot has that name, the result
  // is an empty optional, not an error.
  std::expected<std::optional<DevicePtr>, Error> default_output_device() const override {
    auto snapshot = query(server_, kQueryTimeout);
    if (!snapshot) return std::unexpected(snapshot.error());
    for (Endpoint& sink : snapshot->sinks) {
      if (sink.name == snapshot->default_sink) return device(std::move(sink));
    }
    return std::nullopt;
  }

 private:
  // Gives the device a copy of the server string, so that it does not depend on the host staying
  // alive.
  DevicePtr device(Endpoint endpoint) const {
    return std::make_shared<PulseDevice>(server_, std::move(endpoint));
  }

  std::optional<std::string> server_;
};

}  // namespace

HostPtr make_host(std::optional<std::string> server) {
  return std::make_shared<PulseHost>(std::move(server));
}

}  // namespace korvale::audio::pulse
