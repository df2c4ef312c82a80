#pragma once
#include <span>
#include <vector>

#include "core/encoder/lame.hpp"
#include "core/encoder/sink_feed.hpp"

namespace korvale::audio {

// One MP3 encoder of one bitrate and the feeds of the senders that stream that bitrate.
// Built by the engine, then owned by the processing thread. Dropping it closes the encoder;
// the senders keep their own feeds, so their queues stay open.
struct OutputGroup {
  encoder::Mp3Encoder encoder;
  std::vector<encoder::SinkFeed> feeds;

  // Encodes a processed block and offers its whole frames to every feed, in order, without
  // waiting. `frames` is the caller's reused scratch list. Processing thread only.
  void encode_and_offer(std::span<const float> block, std::vector<encoder::Mp3Frame>& frames);
};

}  // namespace korvale::audio
