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
  float gain() const { return gain_; }
  // Lowest gain since the owner last set it (the owner resets it to gain() after each read).
  float min_gain() const { return min_gain_; }
  void set_min_gain(float value) { min_gain_ = value; }

 private:
  struct Need {
    std::uint64_t index;
    float gain;
  };

  // Fixed-capacity double-ended queue for the sliding minimum (at most lookahead + 1 entries).
  class Window {
   public:
    explicit Window(std::size_t capacity) : slots_(capacity) {}
    bool empty() const { return size_ == 0; }
    const Need& front() const { return slots_[head_]; }
    const Need& back() const { return slots_[wrap(head_ + size_ - 1)]; }
    void push_back(Need need);
    void pop_back() { --size_; }
    void pop_front();

   private:
    std::size_t wrap(std::size_t i) const { return i >= slots_.size() ? i - slots_.size() : i; }
    std::vector<Need> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
  };

  float window_min(float need);
  float average_gain(float env);

  unsigned lookahead_;
  float release_;
  std::vector<float> delay_;
  std::size_t delay_pos_ = 0;
  Window window_;
  std::vector<float> gains_;
  std::size_t gains_pos_ = 0;
  double gains_sum_;
  std::uint32_t resum_count_ = 0;
  float env_ = 1.0f;
  std::uint64_t index_ = 0;
  float gain_ = 1.0f;
  float min_gain_ = 1.0f;
};

}  // namespace korvale::dsp
