#include "core/audio/output_group.hpp"

namespace korvale::audio {

void OutputGroup::encode_and_offer(std::span<const float> block,
                                   std::vector<encoder::Mp3Frame>& frames) {
  frames.clear();
  encoder.encode(block, frames);
  for (const encoder::Mp3Frame& frame : frames) {
    for (encoder::SinkFeed& feed : feeds) feed.offer(frame);
  }
  // The senders hold their own references; ours go now rather than at the next block.
  frames.clear();
}

}  // namespace korvale::audio
