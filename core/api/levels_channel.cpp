/*
 * Passes the latest meter frame from one writer to many readers without a lock. A frame is copied
 * into atomic words between two steps of a sequence number, and readers retry until their copy
 * falls between such steps. A separate change counter wakes waiting readers, for a new frame as
 * well as for the close.
 */
#include "core/api/levels_channel.hpp"

#include <bit>
#include <thread>

namespace korvale::api {

namespace {

using Words = std::array<std::uint32_t, detail::LevelsCell::kWords>;

// Word 5 tells an absent loudness from a measured 0.0, as both leave zero bits in word 6.
Words to_words(const api::Levels& l) {
  return {std::bit_cast<std::uint32_t>(l.rms_db[0]),
          std::bit_cast<std::uint32_t>(l.rms_db[1]),
          std::bit_cast<std::uint32_t>(l.peak_db[0]),
          std::bit_cast<std::uint32_t>(l.peak_db[1]),
          std::bit_cast<std::uint32_t>(l.gain_reduction_db),
          l.loudness_lufs.has_value() ? 1u : 0u,
          std::bit_cast<std::uint32_t>(l.loudness_lufs.value_or(0.0f)),
          std::bit_cast<std::uint32_t>(l.agc_gain_db)};
}

api::Levels from_words(const Words& w) {
  api::Levels l;
  l.rms_db = {std::bit_cast<float>(w[0]), std::bit_cast<float>(w[1])};
  l.peak_db = {std::bit_cast<float>(w[2]), std::bit_cast<float>(w[3])};
  l.gain_reduction_db = std::bit_cast<float>(w[4]);
  if (w[5] != 0) l.loudness_lufs = std::bit_cast<float>(w[6]);
  l.agc_gain_db = std::bit_cast<float>(w[7]);
  return l;
}

void store(detail::LevelsCell& cell, const api::Levels& levels) {
  const Words words = to_words(levels);
  // Relaxed is enough, since only the single writer changes the sequence.
  const std::uint64_t seq = cell.sequence.load(std::memory_order_relaxed);
  cell.sequence.store(seq + 1, std::memory_order_relaxed);
  // Release stores: a reader that sees any new word also sees the odd sequence before it.
  for (std::size_t i = 0; i < words.size(); ++i) {
    cell.words[i].store(words[i], std::memory_order_release);
  }
  // From 4 the sequence goes to 5 during the copy and to 6 here, so the version moves from 2 to 3.
  cell.sequence.store(seq + 2, std::memory_order_release);
}

}  // namespace

LevelsSender& LevelsSender::operator=(LevelsSender&& other) noexcept {
  if (this != &other) {
    // Closes the old channel first; otherwise its waiting receivers would sleep on.
    close();
    cell_ = std::move(other.cell_);
  }
  return *this;
}

LevelsSender::~LevelsSender() { close(); }

void LevelsSender::publish(const api::Levels& levels) {
  store(*cell_, levels);
  // Comes after the store, so a woken receiver finds the new version.
  cell_->changes.fetch_add(1, std::memory_order_release);
  cell_->changes.notify_all();
}

void LevelsSender::close() {
  // A sender that was moved from has no cell and nothing to close.
  if (!cell_) return;
  cell_->closed.store(true, std::memory_order_release);
  cell_->changes.fetch_add(1, std::memory_order_release);
  cell_->changes.notify_all();
  cell_.reset();
}

api::Levels LevelsReceiver::latest() const {
  Words words{};
  for (;;) {
    const std::uint64_t before = cell_->sequence.load(std::memory_order_acquire);
    if (before % 2 != 0) {  // the writer is in the middle of a frame
      std::this_thread::yield();
      continue;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      words[i] = cell_->words[i].load(std::memory_order_acquire);
    }
    // The acquire loads above keep this second look at the sequence behind the copy.
    if (cell_->sequence.load(std::memory_order_relaxed) == before) return from_words(words);
  }
}

std::uint64_t LevelsReceiver::version() const {
  // The division drops the odd step: during a write, 5 still gives version 2.
  return cell_->sequence.load(std::memory_order_acquire) / 2;
}

bool LevelsReceiver::wait_for_change(std::uint64_t seen) const {
  for (;;) {
    // Read before the checks: a change made after them moves it, and the wait returns at once.
    const std::uint32_t changes = cell_->changes.load(std::memory_order_acquire);
    // Checked before closed(), so a frame published just before the close is still reported.
    if (version() != seen) return true;
    if (closed()) return false;
    cell_->changes.wait(changes, std::memory_order_acquire);
  }
}

bool LevelsReceiver::closed() const { return cell_->closed.load(std::memory_order_acquire); }

std::pair<LevelsSender, LevelsReceiver> make_levels_channel(const api::Levels& initial) {
  auto cell = std::make_shared<detail::LevelsCell>();
  store(*cell, initial);
  // Storing the initial frame left the sequence at 2; going back to 0 makes it version 0. This is
  // possible only while nobody else holds the cell.
  cell->sequence.store(0, std::memory_order_release);
  return {LevelsSender(cell), LevelsReceiver(cell)};
}

}  // namespace korvale::api
