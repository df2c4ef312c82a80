#pragma once
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/engine/kernel/enumerator.hpp"
#include "core/util/lock.hpp"

namespace korvale::testkit {

// Lists the inputs the test set and counts the listings. As the audio layer does, it gives
// sample rates and channel counts only when asked for formats. Any thread.
class CountingEnumerator final : public engine::Enumerator {
 public:
  std::vector<api::InputDeviceInfo> enumerate(bool dev_inputs, bool with_formats) override {
    auto guard = util::lock(mutex_);
    ++calls_;
    if (with_formats) ++calls_with_formats_;
    last_dev_inputs_ = dev_inputs;
    auto devices = devices_;
    if (!with_formats) {
      for (auto& d : devices) {
        d.sample_rate.reset();
        d.channels.reset();
      }
    }
    return devices;
  }

  void set_devices(std::vector<api::InputDeviceInfo> devices) {
    auto guard = util::lock(mutex_);
    devices_ = std::move(devices);
  }
  std::size_t calls() const {
    auto guard = util::lock(mutex_);
    return calls_;
  }
  std::size_t calls_with_formats() const {
    auto guard = util::lock(mutex_);
    return calls_with_formats_;
  }
  bool last_dev_inputs() const {
    auto guard = util::lock(mutex_);
    return last_dev_inputs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<api::InputDeviceInfo> devices_;
  std::size_t calls_ = 0;
  std::size_t calls_with_formats_ = 0;
  bool last_dev_inputs_ = false;
};

}  // namespace korvale::testkit
