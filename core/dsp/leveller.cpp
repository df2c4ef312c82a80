#include "core/dsp/leveller.hpp"

#include <algorithm>
#include <cmath>

namespace korvale::dsp {
namespace {

// Per-block glide of the steered gain: 1.5 s down, 4 s up, at 100 ms blocks.
constexpr double kDown = 0.06449301496838222;  // 1 - exp(-1/15)
constexpr double kUp = 0.024690087971667385;   // 1 - exp(-1/40)
// At least 1 s of gated audio within the last 3 s before the gain is steered.
constexpr std::size_t kMinGated = 10;
// While too little is gated in, the remembered loudness sinks by this much per block.
constexpr double kDecayLu = 0.05;
constexpr double kRelativeGateLu = 20.0;

}  // namespace

Leveller::Leveller(unsigned sample_rate, bool enabled, float target_lufs, float max_gain_db)
    : blocks_(sample_rate),
      enabled_(enabled),
      smooth_(1.0 - std::exp(-1.0 / (0.05 * sample_rate))) {
  configure(enabled, target_lufs, max_gain_db);
}

void Leveller::configure(bool enabled, float target_lufs, float max_gain_db) {
  const double target = std::isfinite(target_lufs) ? target_lufs : kDefaultTarget;
  const double max_gain = std::isfinite(max_gain_db) ? max_gain_db : kMaxBoost;
  target_ = std::clamp(target, kMinTarget, kMaxTarget);
  max_gain_ = std::clamp(max_gain, 0.0, kMaxBoost);
  if (enabled != enabled_) {
    enabled_ = enabled;
    gain_db_ = 0.0;
    gain_target_ = 1.0;
  }
}

void Leveller::process(std::span<float> interleaved) {
  auto rest = interleaved.first(interleaved.size() & ~std::size_t{1});
  while (!rest.empty()) {
    const auto added = blocks_.add(rest);
    const auto done = rest.first(2 * added.frames);
    if (added.closed) {
      // The frame that closes a block already gets the gain steered by it.
      apply_gain(done.first(done.size() - 2));
      close_block();
      apply_gain(done.last(2));
    } else {
      apply_gain(done);
    }
    rest = rest.subspan(done.size());
  }
}

void Leveller::apply_gain(std::span<float> frames) {
  if (gain_ == 1.0 && gain_target_ == 1.0) return;
  // The gain approaches its target exponentially. Only the distance is carried from frame to
  // frame, so each frame waits on a single product.
  const double target = gain_target_;
  const double keep = 1.0 - smooth_;
  double distance = gain_ - target;
  for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
    distance *= keep;
    if (std::fabs(distance) < 1e-6) distance = 0.0;
    const auto g = static_cast<float>(target + distance);
    frames[i] *= g;
    frames[i + 1] *= g;
  }
  gain_ = target + distance;
}

double Leveller::absolute_gate() const { return std::max(target_ - max_gain_ - 10.0, -50.0); }

bool Leveller::gated_in(double z) const {
  if (blocks_.count() < 4 || !(z > 0.0)) return false;
  const double m4 = (blocks_.block(0) + blocks_.block(1) + blocks_.block(2) + blocks_.block(3)) / 4;
  if (!(m4 > 0.0)) return false;
  const double gate = absolute_gate();
  const double lm = mean_square_lufs(m4);
  const double lz = mean_square_lufs(z);
  if (lm < gate || lz < gate) return false;
  if (loudness_ && (lm < *loudness_ - kRelativeGateLu || lz < *loudness_ - kRelativeGateLu)) {
    return false;
  }
  return true;
}

void Leveller::close_block() {
  const double z = blocks_.block(0);
  history_[history_pos_] = {z, gated_in(z)};
  history_pos_ = (history_pos_ + 1) % history_.size();

  std::size_t n = 0;
  double sum = 0.0;
  for (const Entry& e : history_) {
    if (!e.gated) continue;
    ++n;
    sum += e.mean_square;
  }
  if (n < kMinGated) {
    // Quiet passage: hold the gain and let the relative gate sink until the loudness is forgotten.
    if (loudness_) {
      *loudness_ -= kDecayLu;
      if (!(*loudness_ - kRelativeGateLu > absolute_gate())) loudness_.reset();
    }
    return;
  }
  loudness_ = mean_square_lufs(sum / static_cast<double>(n));
  if (enabled_) steer();
}

void Leveller::steer() {
  const double desired = std::min(max_gain_, std::max(target_ - *loudness_, -kMaxCut));
  gain_db_ += (desired - gain_db_) * (gain_db_ > desired ? kDown : kUp);
  gain_target_ = std::pow(10.0, gain_db_ / 20.0);
}

}  // namespace korvale::dsp
