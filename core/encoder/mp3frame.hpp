#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvale::encoder {

// One whole MPEG audio Layer III frame; immutable and shared by every sender of a bitrate.
using Mp3Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

// The decoded fields of one Layer III frame header. Stateless; any thread.
struct FrameHeader {
  unsigned frame_len = 0;         // whole frame in bytes, header included
  std::uint32_t bitrate = 0;      // kbps
  std::uint32_t sample_rate = 0;  // Hz
  std::uint32_t samples = 0;      // per channel: 1152 (MPEG-1) or 576
  std::uint8_t version = 0;       // 1, 2 or 25 (MPEG-2.5)
  std::uint8_t channels = 0;
  bool padding = false;

  // Looks at the first 4 bytes only; none when they are not a Layer III header we can stream.
  static std::optional<FrameHeader> parse(std::span<const std::uint8_t> bytes);
};

// Cuts a byte stream into whole frames. Owned by one thread at a time.
// Sync is (re)gained only when two consecutive headers agree, so stray 0xFF bytes in garbage
// never start a frame.
class Mp3Framer {
 public:
  void push(std::span<const std::uint8_t> bytes, std::vector<Mp3Frame>& frames);
  bool synced() const { return synced_; }

 private:
  std::vector<std::uint8_t> buf_;
  bool synced_ = false;
};

struct FrameCount {
  std::size_t count = 0;
  bool clean = true;  // false when a position that should start a frame does not
};

// Whole frames from the start of the bytes; a cut last frame is not counted and is not unclean.
FrameCount count_frames(std::span<const std::uint8_t> bytes);

// True when a frame starts at 0 and a second header follows right after it.
bool starts_on_frame_boundary(std::span<const std::uint8_t> bytes);

}  // namespace korvale::encoder
