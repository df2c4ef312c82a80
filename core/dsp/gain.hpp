#pragma once
#include <span>

namespace korvale::dsp {

// The user's manual gain (-30..+20 dB), gliding to a new setting with a 20 ms time constant.
// Audio thread only: process() never allocates, locks or blocks.
class SmoothedGain {
 public:
  static constexpr float kMinDb = -30.0f;
  static constexpr float kMaxDb = 20.0f;

  SmoothedGain(unsigned sample_rate, float gain_db);

  // Returns the new linear target; the applied gain glides there.
  float set_db(float gain_db);
  // In place, interleaved stereo. Settled at unity the block is left bit-identical.
  void process(std::span<float> interleaved);

  float current() const { return current_; }
  float target() const { return target_; }

 private:
  float current_;
  float target_;
  float coef_;
};

}  // namespace korvale::dsp
