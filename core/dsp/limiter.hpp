#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace korvale::dsp {

// Look-ahead peak limiter: 5 ms look-ahead, -1 dBFS ceiling, 100 ms release. No sample it hands
// on exceeds the ceiling; the signal is delayed by lookahead() frames.
// Audio thread only: process() never allocates, locks or blocks; the constructor sizes the rings.
class Limiter {
 public:
  // The float nearest to 10^(-1/20).
  static constexpr float kCeiling = 0.891250908374786376953125f;

  explicit Limiter(unsigned sample_rate);

  // In place, interleaved stereo; a trailing odd sample is left untouched.
  void process(std::span<float> interleaved);

  unsigned lookahead() const { return lookahead_; }
  // Gain applied to the last output frame.
  float gain() const { return state_.gain; }
  // Lowest gain since the owner last set it (the owner resets it to gain() after each read).
  float min_gain() const { return state_.min_gain; }
  void set_min_gain(float value) { state_.min_gain = value; }

 private:
  // Everything that changes per frame. process() works on a local copy, which stays in
  // registers; members would be reloaded after every store into the rings.
  struct State {
    std::size_t block_pos = 0;  // position in the current block of the sliding minimum
    std::size_t gains_pos = 0;
    std::size_t delay_pos = 0;
    double gains_sum = 0.0;
    std::uint32_t resum_count = 0;
    float prefix_min = 1.0f;  // lowest need of the current block so far
    float env = 1.0f;
    float gain = 1.0f;
    float min_gain = 1.0f;
  };

  float window_min(State& s, float need);
  float average_gain(State& s);

  unsigned lookahead_;
  float release_;
  std::vector<float> delay_;  // lookahead stereo frames
  // The sliding minimum over lookahead + 1 needs works in blocks of that length: the window is
  // the tail of the previous block and the head of the current one.
  std::size_t block_len_;
  std::vector<float> block_;   // needs of the current block
  std::vector<float> suffix_;  // minima of the previous block's tails, and a final 1
  std::vector<float> gains_;   // the envelope over the last lookahead frames
  State state_;
};

}  // namespace korvale::dsp
