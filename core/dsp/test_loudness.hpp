#pragma once
// Reference loudness from libebur128, for the tests of the leveller and the meter.
#include <ebur128.h>

#include <memory>
#include <span>

namespace korvale::dsp::test {

// Short-term (3 s) loudness of a stereo stream, as libebur128 measures it.
class ReferenceLoudness {
 public:
  explicit ReferenceLoudness(unsigned rate) : state_(ebur128_init(2, rate, EBUR128_MODE_S)) {}

  void add(std::span<const float> interleaved) {
    ebur128_add_frames_float(state_.get(), interleaved.data(), interleaved.size() / 2);
  }
  double short_term() const {
    double lufs = 0.0;
    ebur128_loudness_shortterm(state_.get(), &lufs);
    return lufs;
  }

 private:
  struct Destroy {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
  };
  std::unique_ptr<ebur128_state, Destroy> state_;
};

// Amplitude of a 1 kHz sine on both channels that measures the given loudness (0.1 is -20 LUFS).
inline double sine_amplitude_for(double lufs) { return 0.1 * std::pow(10.0, (lufs + 20.0) / 20.0); }

}  // namespace korvale::dsp::test
