/*
 * Plays the audio device layer from plain specs. A host lists its devices and names the defaults;
 * a device turns its spec into formats, errors or a stream; the stream shares one state object
 * with the device that built it, and through that object the test gets the callbacks and sees
 * start and destruction. The host's lists, defaults and scripted failures change and are read
 * under its mutex.
 */
#include "testing/audio/fake_host.hpp"

#include <algorithm>

namespace korvale::testkit {

namespace {

class FakeStream final : public audio::InputStream {
 public:
  FakeStream(std::shared_ptr<FakeStreamState> state, std::optional<std::string> start_error,
             audio::ErrorKind kind)
      : state_(std::move(state)), start_error_(std::move(start_error)), kind_(kind) {}
  // The state outlives the stream while the device or the test holds it, so the flag can still be
  // read afterwards.
  ~FakeStream() override { state_->destroyed = true; }

  std::expected<void, audio::Error> start() override {
    // A scripted error leaves `started` false, so a refused start can be told from one that ran.
    if (start_error_) return std::unexpected(audio::Error{*start_error_, kind_});
    state_->started = true;
    return {};
  }

 private:
  std::shared_ptr<FakeStreamState> state_;
  std::optional<std::string> start_error_;
  audio::ErrorKind kind_;
};

}  // namespace

std::expected<std::string, audio::Error> FakeDevice::description_name() const {
  if (spec_.name.empty()) return std::unexpected(audio::Error{"no description"});
  return spec_.name;
}

std::expected<audio::StreamFormat, audio::Error> FakeDevice::default_input_config() const {
  // One `config` field serves both directions, so the direction flag is checked too: an
  // output-only device has no input config.
  if (!spec_.input || !spec_.config) return std::unexpected(audio::Error{"no config"});
  return *spec_.config;
}

std::expected<audio::StreamFormat, audio::Error> FakeDevice::default_output_config() const {
  if (!spec_.output || !spec_.config) return std::unexpected(audio::Error{"no config"});
  return *spec_.config;
}

std::expected<std::unique_ptr<audio::InputStream>, audio::Error> FakeDevice::build_input_stream(
    const audio::StreamFormat& format, audio::DataCallback on_data, audio::ErrorCallback on_error,
    std::chrono::milliseconds) const {
  // Fails before a state is made, so last_stream() still returns the previous stream's state, or
  // null.
  if (spec_.build_error) {
    return std::unexpected(audio::Error{*spec_.build_error, spec_.error_kind});
  }
  auto state = std::make_shared<FakeStreamState>();
  state->format = format;
  state->on_data = std::move(on_data);
  state->on_error = std::move(on_error);
  {
    // The state is filled before it is published here, so last_stream() cannot return a
    // half-filled one.
    std::lock_guard lock(mutex_);
    last_ = state;
  }
  return std::make_unique<FakeStream>(state, spec_.start_error, spec_.error_kind);
}

std::shared_ptr<FakeStreamState> FakeDevice::last_stream() const {
  std::lock_guard lock(mutex_);
  return last_;
}

std::expected<std::vector<audio::DevicePtr>, audio::Error> FakeHost::devices() const {
  // Counted before the failure check, so failed listings count as well.
  ++listings_;
  std::lock_guard lock(mutex_);
  if (failures_left_ != 0) {
    // Only a positive count runs down: with 2, two calls fail and the third lists; with -1 the
    // count stays and each call fails.
    if (failures_left_ > 0) --failures_left_;
    return std::unexpected(audio::Error{listing_error_});
  }
  return std::vector<audio::DevicePtr>(devices_.begin(), devices_.end());
}

std::expected<std::optional<audio::DevicePtr>, audio::Error> FakeHost::default_input_device()
    const {
  std::lock_guard lock(mutex_);
  if (defaults_error_) return std::unexpected(audio::Error{*defaults_error_});
  // Having no default is a success that holds nullopt, distinct from the lookup error above.
  if (!default_input_) return std::nullopt;
  return default_input_;
}

std::expected<std::optional<audio::DevicePtr>, audio::Error> FakeHost::default_output_device()
    const {
  std::lock_guard lock(mutex_);
  if (defaults_error_) return std::unexpected(audio::Error{*defaults_error_});
  if (!default_output_) return std::nullopt;
  return default_output_;
}

std::shared_ptr<FakeDevice> FakeHost::add(FakeDeviceSpec spec) {
  auto device = std::make_shared<FakeDevice>(std::move(spec));
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  return device;
}

void FakeHost::remove(const std::shared_ptr<FakeDevice>& device) {
  std::lock_guard lock(mutex_);
  // Only takes the device off the list; if it is also a default, it stays the default.
  std::erase(devices_, device);
}

void FakeHost::set_default_input(std::shared_ptr<FakeDevice> device) {
  std::lock_guard lock(mutex_);
  default_input_ = std::move(device);
}

void FakeHost::set_default_output(std::shared_ptr<FakeDevice> device) {
  std::lock_guard lock(mutex_);
  default_output_ = std::move(device);
}

void FakeHost::fail_defaults(std::string text) {
  std::lock_guard lock(mutex_);
  defaults_error_ = std::move(text);
}

void FakeHost::fail_listing(std::string text, int times) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(text);
  failures_left_ = times;
}

}  // namespace korvale::testkit
