/*
 * Reads MP3 Layer III headers and uses the frame length computed from them to step from frame to
 * frame. The framer does this on a stream that arrives in arbitrary pieces, keeps the unfinished
 * rest and searches byte by byte when it is out of step. The two checks at the end walk a finished
 * buffer and don't search.
 */
#include "core/encoder/mp3frame.hpp"

#include <array>

namespace korvale::encoder {
namespace {

// Layer III bitrates in kbps by index 1..14 (index 0 and 15 are refused before lookup).
constexpr std::array<std::uint32_t, 15> kMpeg1Kbps = {0,   32,  40,  48,  56,  64,  80, 96,
                                                      112, 128, 160, 192, 224, 256, 320};
constexpr std::array<std::uint32_t, 15> kMpeg2Kbps = {0,  8,  16, 24,  32,  40,  48, 56,
                                                      64, 80, 96, 112, 128, 144, 160};
constexpr std::array<std::uint32_t, 3> kMpeg1Rates = {44100, 48000, 32000};

}  // namespace

std::optional<FrameHeader> FrameHeader::parse(std::span<const std::uint8_t> bytes) {
  // The sync pattern is eleven set bits: all of the first byte and the top three of the second.
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] < 0xE0) return std::nullopt;
  const unsigned version_bits = (bytes[1] >> 3) & 0x3;
  const unsigned layer_bits = (bytes[1] >> 1) & 0x3;
  if (version_bits == 0x1 || layer_bits != 0x1) return std::nullopt;
  const unsigned bitrate_index = bytes[2] >> 4;
  const unsigned rate_index = (bytes[2] >> 2) & 0x3;
  if (bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return std::nullopt;

  FrameHeader h;
  // 25 stands for MPEG 2.5, which shares the MPEG-2 bitrate table and halves its sample rates
  // again: 44100, 22050, 11025.
  h.version = version_bits == 0x3 ? 1 : version_bits == 0x2 ? 2 : 25;
  h.padding = (bytes[2] & 0x2) != 0;
  const bool mpeg1 = h.version == 1;
  h.bitrate = mpeg1 ? kMpeg1Kbps[bitrate_index] : kMpeg2Kbps[bitrate_index];
  h.sample_rate = kMpeg1Rates[rate_index] / (mpeg1 ? 1 : h.version == 2 ? 2 : 4);
  const std::uint32_t coefficient = mpeg1 ? 144000 : 72000;
  // The integer division drops the fraction: 144000 * 128 / 44100 = 417, or 418 with the padding
  // byte.
  h.frame_len = coefficient * h.bitrate / h.sample_rate + (h.padding ? 1 : 0);
  h.samples = mpeg1 ? 1152 : 576;
  h.channels = (bytes[3] >> 6) == 0x3 ? 1 : 2;
  return h;
}

void Mp3Framer::push(std::span<const std::uint8_t> bytes, std::vector<Mp3Frame>& frames) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  const std::span<const std::uint8_t> all(buf_);
  std::size_t i = 0;
  while (all.size() - i >= 4) {
    const auto header = FrameHeader::parse(all.subspan(i));
    if (!header) {
      synced_ = false;
      ++i;
      continue;
    }
    const std::size_t len = header->frame_len;
    const std::size_t left = all.size() - i;
    if (left < len) break;
    if (!synced_) {
      // Out of step, a chance match can look like a header, so a second header must follow right
      // after the frame. The first frame therefore waits for 4 bytes of the next; later ones
      // don't.
      if (left < len + 4) break;
      if (!FrameHeader::parse(all.subspan(i + len))) {
        // Moves on by one byte, not a frame length, because a real header may begin inside the
        // false frame.
        ++i;
        continue;
      }
      synced_ = true;
    }
    const auto frame = all.subspan(i, len);
    // Copied, because the erase below removes these bytes from the buffer.
    frames.push_back(std::make_shared<const std::vector<std::uint8_t>>(frame.begin(), frame.end()));
    i += len;
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(i));
}

FrameCount count_frames(std::span<const std::uint8_t> bytes) {
  FrameCount result;
  std::size_t i = 0;
  while (bytes.size() - i >= 4) {
    const auto header = FrameHeader::parse(bytes.subspan(i));
    if (!header) {
      result.clean = false;
      return result;
    }
    i += header->frame_len;
    // A frame cut off at the end isn't counted and doesn't clear the clean flag. Returning here
    // also keeps i within the size, so the unsigned subtraction above can't wrap.
    if (i > bytes.size()) return result;
    ++result.count;
  }
  return result;
}

bool starts_on_frame_boundary(std::span<const std::uint8_t> bytes) {
  const auto first = FrameHeader::parse(bytes);
  // Needs the whole first frame and 4 bytes more; a lone frame gives false.
  if (!first || bytes.size() < std::size_t{first->frame_len} + 4) return false;
  return FrameHeader::parse(bytes.subspan(first->frame_len)).has_value();
}

}  // namespace korvale::encoder
