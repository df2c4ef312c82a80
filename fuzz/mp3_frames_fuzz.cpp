// Any bytes, pushed in pieces whose sizes the first byte picks: every frame the splitter gives
// is one whole frame by its own header.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/encoder/mp3frame.hpp"

using namespace korvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  (void)encoder::count_frames(bytes);
  (void)encoder::starts_on_frame_boundary(bytes);

  encoder::Mp3Framer framer;
  std::vector<encoder::Mp3Frame> frames;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    framer.push(bytes.subspan(at, std::min(piece, bytes.size() - at)), frames);
  }
  for (const auto& frame : frames) {
    const auto header = encoder::FrameHeader::parse(*frame);
    if (!header || header->frame_len != frame->size()) std::abort();
  }
  return 0;
}
