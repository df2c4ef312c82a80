#include "core/audio/output_group.hpp"

namespace korvale::audio {

void OutputGroup::encode_and_offer(std::span<const float> block,
                                   std::vector<encoder::Mp3Frame>& frames) {
  frames.clear();
  encoder.encode(block, frames);
  // Each sender wakes once for the block's frames, not once a frame.
  for (encoder::SinkFeed& feed : feeds) feed.offer(frames);
  // The senders hold their own references; ours go now rather than at the next block.
  frames.clear();
}

}  // namespace korvale::audio
