#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

namespace korvale::testkit {

// A 440 Hz stereo tone at `level` of full scale (0: silence) written into a pipe source's fifo
// from a thread of its own, 20 ms at a time and at the pace of the clock, until destroyed. The
// pipe source passes on whatever it reads at once, so a faster writer would run the whole chain
// faster than real time; short pieces look to the capture like a sound card's blocks. The
// source reads nothing while nobody records from it: the fifo then keeps at most kMostAhead of
// the tone and the rest is dropped, so that recording starts with no more than that at once.
// A write that failed on a loaded machine is tried again, and a feeder held up for longer than
// kMostAhead goes on from then rather than catch up in a burst.
class ToneFeeder {
 public:
  static constexpr std::chrono::milliseconds kMostAhead{200};

  explicit ToneFeeder(std::filesystem::path fifo, double level = 8000.0 / 32767.0);
  // Any sound instead of the tone: 48 kHz stereo 16-bit samples, played over and over.
  ToneFeeder(std::filesystem::path fifo, std::vector<std::int16_t> loop);
  ~ToneFeeder();
  ToneFeeder(const ToneFeeder&) = delete;
  ToneFeeder& operator=(const ToneFeeder&) = delete;

 private:
  void run(const std::filesystem::path& fifo, const std::vector<std::int16_t>& loop);

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace korvale::testkit
