/*
 * Sums several lanes of 16-bit stereo into a circular window of floats and releases the finished
 * part in time order. A write finds its lane, adds the samples through advance, then settle works
 * out how far the slowest lane lets flush go. Positions are absolute frame counts and a slot is
 * the position modulo frames_, so base_ <= high_ <= base_ + frames_ must hold between calls.
 */
#include "core/audio/app_mixer.hpp"

#include <algorithm>
#include <utility>

namespace korvale::audio {

namespace {

constexpr float kScale = 1.0f / 32768.0f;
// Lanes of one application; more only allocate on add_lane.
constexpr std::size_t kTypicalLanes = 16;

}  // namespace

// The window has at least two frames, because advance works in pieces of half the window and a
// piece of zero would never end its loop.
AppMixer::AppMixer(RingProducer producer, std::size_t window, std::size_t max_lag)
    : producer_(std::move(producer)),
      window_(std::max<std::size_t>(window, 2) * kChannels, 0.0f),
      frames_(std::max<std::size_t>(window, 2)),
      max_lag_(std::min(max_lag, frames_ / 2)) {
  lanes_.reserve(kTypicalLanes);
}

AppMixer::Lane* AppMixer::find(std::uint32_t id) {
  for (Lane& lane : lanes_) {
    if (lane.id == id) return &lane;
  }
  return nullptr;
}

bool AppMixer::has_lane(std::uint32_t id) const {
  return std::any_of(lanes_.begin(), lanes_.end(), [id](const Lane& l) { return l.id == id; });
}

void AppMixer::add_lane(std::uint32_t id) {
  if (!has_lane(id)) lanes_.push_back(Lane{id, base_});
}

void AppMixer::remove_lane(std::uint32_t id) {
  std::erase_if(lanes_, [id](const Lane& l) { return l.id == id; });
  settle();
}

void AppMixer::write(std::uint32_t id, std::span<const std::int16_t> samples) {
  if (Lane* lane = find(id)) {
    advance(*lane, samples.data(), samples.size() / kChannels);
    settle();
  }
}

void AppMixer::write_silence(std::uint32_t id, std::size_t frames) {
  if (Lane* lane = find(id)) {
    advance(*lane, nullptr, frames);
    settle();
  }
}

void AppMixer::advance(Lane& lane, const std::int16_t* samples, std::size_t frames) {
  const std::size_t piece_max = frames_ / 2;
  while (frames > 0) {
    lane.cursor = std::max(lane.cursor, base_);
    const std::size_t piece = std::min(frames, piece_max);
    // Makes room first: with 1000 frames, base_ 0 and the cursor at 700, a piece of 500 releases
    // frames 0 to 199.
    if (lane.cursor + piece > base_ + frames_) flush(lane.cursor + piece - frames_);
    if (samples) {
      for (std::size_t f = 0; f < piece; ++f) {
        float* slot = &window_[((lane.cursor + f) % frames_) * kChannels];
        for (std::size_t c = 0; c < kChannels; ++c) {
          slot[c] += static_cast<float>(*samples++) * kScale;
        }
      }
    }
    lane.cursor += piece;
    high_ = std::max(high_, lane.cursor);
    frames -= piece;
  }
}

void AppMixer::settle() {
  std::uint64_t to = high_;
  for (const Lane& lane : lanes_) to = std::min(to, std::max(lane.cursor, base_));
  // The comparison keeps the unsigned subtraction from wrapping. With high_ at 140 and a lag of
  // 100, frames before 40 go out.
  if (high_ > max_lag_) to = std::max(to, high_ - max_lag_);
  if (to > base_) flush(to);
}

void AppMixer::flush(std::uint64_t to) {
  while (base_ < to) {
    const std::size_t at = base_ % frames_;
    const std::size_t run =
        static_cast<std::size_t>(std::min<std::uint64_t>(to - base_, frames_ - at));
    std::span<float> part(&window_[at * kChannels], run * kChannels);
    const std::size_t fit = std::min(part.size(), producer_.free_slots() / kChannels * kChannels);
    producer_.push(part.first(fit));
    // Clearing is required since advance adds to the slots. base_ moves on even past frames the
    // ring had no room for.
    std::fill(part.begin(), part.end(), 0.0f);
    base_ += run;
  }
}

}  // namespace korvale::audio
