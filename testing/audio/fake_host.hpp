#pragma once
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/device_layer.hpp"

namespace korvale::testkit {

// A scripted audio device layer. Devices are described by plain fields; a built stream hands
// its callbacks to the test, which then plays the capture thread. Thread-safe where the code
// under test may call from its own threads (the host's listings).

struct FakeStreamState {
  audio::StreamFormat format;
  audio::DataCallback on_data;
  audio::ErrorCallback on_error;
  std::atomic<bool> started{false};
  std::atomic<bool> destroyed{false};
};

struct FakeDeviceSpec {
  std::string name;                      // description name; empty = unreadable description
  std::string display = "fake display";  // display text
  std::optional<std::string> id = std::nullopt;
  bool input = true;
  bool output = false;
  std::optional<audio::StreamFormat> config =
      audio::StreamFormat{48000, 2, audio::SampleFormat::f32};
  std::optional<std::string> build_error = std::nullopt;  // build_input_stream fails with this text
  std::optional<std::string> start_error = std::nullopt;  // start() fails with this text
  audio::ErrorKind error_kind = audio::ErrorKind::unavailable;  // the kind of the errors above
};

class FakeDevice final : public audio::Device {
 public:
  explicit FakeDevice(FakeDeviceSpec spec) : spec_(std::move(spec)) {}

  std::expected<std::string, audio::Error> description_name() const override;
  std::string display_text() const override { return spec_.display; }
  std::optional<std::string> id() const override { return spec_.id; }
  bool supports_input() const override { return spec_.input; }
  bool supports_output() const override { return spec_.output; }
  std::expected<audio::StreamFormat, audio::Error> default_input_config() const override;
  std::expected<audio::StreamFormat, audio::Error> default_output_config() const override;
  std::expected<std::unique_ptr<audio::InputStream>, audio::Error> build_input_stream(
      const audio::StreamFormat& format, audio::DataCallback on_data, audio::ErrorCallback on_error,
      std::chrono::milliseconds timeout) const override;

  // The stream built last (null before the first).
  std::shared_ptr<FakeStreamState> last_stream() const;
  const FakeDeviceSpec& spec() const { return spec_; }

 private:
  FakeDeviceSpec spec_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<FakeStreamState> last_;
};

class FakeHost final : public audio::Host {
 public:
  std::string id() const override { return "Fake"; }
  std::expected<std::vector<audio::DevicePtr>, audio::Error> devices() const override;
  std::expected<std::optional<audio::DevicePtr>, audio::Error> default_input_device()
      const override;
  std::expected<std::optional<audio::DevicePtr>, audio::Error> default_output_device()
      const override;

  std::shared_ptr<FakeDevice> add(FakeDeviceSpec spec);
  void remove(const std::shared_ptr<FakeDevice>& device);
  void set_default_input(std::shared_ptr<FakeDevice> device);
  void set_default_output(std::shared_ptr<FakeDevice> device);
  // The next `times` devices() calls (all of them by default) fail with this text.
  void fail_listing(std::string text, int times = -1);
  // Every later default device lookup fails with this text.
  void fail_defaults(std::string text);
  int listings() const { return listings_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeDevice>> devices_;
  std::shared_ptr<FakeDevice> default_input_;
  std::shared_ptr<FakeDevice> default_output_;
  std::string listing_error_;
  std::optional<std::string> defaults_error_;
  mutable int failures_left_ = 0;  // negative: every call
  mutable std::atomic<int> listings_{0};
};

}  // namespace korvale::testkit
