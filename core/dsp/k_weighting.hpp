#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvale::dsp {

// One second-order section in transposed direct form II.
struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The BS.1770 pre-filter (high shelf) and RLB high-pass, recomputed for a sample rate.
struct KWeighting {
  Biquad shelf;
  Biquad high_pass;

  static KWeighting for_rate(unsigned sample_rate);
};

// K-weighted 100 ms blocks of a stereo signal and the last 3 s of their mean squares; the one
// loudness measurement behind both the leveller and the meter.
// Audio thread only: nothing here allocates.
class KWeightedBlocks {
 public:
  static constexpr std::size_t kHistory = 30;

  explicit KWeightedBlocks(unsigned sample_rate);

  struct Added {
    std::size_t frames;  // frames taken from the front of the samples
    bool closed;         // the last of them closed a block
  };
  // Filters frames until one closes a block or the samples end (a trailing odd sample is left).
  Added add(std::span<const float> interleaved);

  // Mean square (channels summed) of a stored block; age 0 is the newest.
  double block(std::size_t age) const { return blocks_[(pos_ + kHistory - 1 - age) % kHistory]; }
  // Blocks stored so far, at most kHistory.
  std::size_t count() const { return count_; }
  std::uint32_t block_len() const { return block_len_; }

 private:
  // Left and right side by side: one instruction filters both channels.
  using Lanes = double __attribute__((vector_size(16)));

  void close_block();

  KWeighting k_;
  std::array<Lanes, 6> state_{};  // the last two inputs, shelf outputs and outputs
  std::array<double, kHistory> blocks_{};
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
  Lanes acc_{};
  std::uint32_t fill_ = 0;
  std::uint32_t block_len_;
};

// Loudness in LUFS of a mean square (channels summed), minus infinity for 0.
double mean_square_lufs(double mean_square);

}  // namespace korvale::dsp
