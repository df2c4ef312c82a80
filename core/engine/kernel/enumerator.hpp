#pragma once
#include <memory>
#include <vector>

#include "core/api/input_device.hpp"
#include "core/audio/inputs.hpp"

namespace korvale::engine {

// Lists the selectable inputs. Blocks while the sound system answers, so the engine calls it on
// a blocking thread or without a lock; any thread, several calls at once.
class Enumerator {
 public:
  virtual ~Enumerator() = default;
  // Capture devices, loopbacks, applications, then the test tone with `dev_inputs`; sample rate
  // and channel count only `with_formats`.
  virtual std::vector<api::InputDeviceInfo> enumerate(bool dev_inputs, bool with_formats) = 0;
};

// The product's enumerator: the audio layer's input listing.
class InputsEnumerator final : public Enumerator {
 public:
  explicit InputsEnumerator(std::shared_ptr<const audio::Inputs> inputs)
      : inputs_(std::move(inputs)) {}

  std::vector<api::InputDeviceInfo> enumerate(bool dev_inputs, bool with_formats) override {
    return inputs_->enumerate(dev_inputs, with_formats);
  }

 private:
  std::shared_ptr<const audio::Inputs> inputs_;
};

}  // namespace korvale::engine
