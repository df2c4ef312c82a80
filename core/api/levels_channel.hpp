#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/api/levels.hpp"

namespace korvale::api {

namespace detail {
struct LevelsCell;
}

// The latest meter frame, replaced by the processing thread about every 50 ms and read by the
// engine and the window. Publishing never allocates, locks or waits; it wakes the receivers that
// wait for a change (a system call only while one waits). Dropping the sender closes the channel.
// Sending end: one owner, processing thread only.
class LevelsSender {
 public:
  explicit LevelsSender(std::shared_ptr<detail::LevelsCell> cell) : cell_(std::move(cell)) {}
  LevelsSender(LevelsSender&&) noexcept = default;
  LevelsSender& operator=(LevelsSender&& other) noexcept;
  ~LevelsSender();

  void publish(const api::Levels& levels);

 private:
  void close();

  std::shared_ptr<detail::LevelsCell> cell_;
};

// Receiving end; cheap to copy, any thread.
class LevelsReceiver {
 public:
  explicit LevelsReceiver(std::shared_ptr<const detail::LevelsCell> cell)
      : cell_(std::move(cell)) {}
  api::Levels latest() const;
  // Moves on every publication, so a reader can tell a new frame from the one it has.
  std::uint64_t version() const;
  // Blocks until the version differs from `seen` (true) or the sender is gone (false).
  bool wait_for_change(std::uint64_t seen) const;
  bool closed() const;

 private:
  std::shared_ptr<const detail::LevelsCell> cell_;
};

// A channel holding `initial` until the first publication.
std::pair<LevelsSender, LevelsReceiver> make_levels_channel(const api::Levels& initial = {});

namespace detail {
// A sequence lock over the frame's words: the single writer makes the sequence odd while it
// writes; a reader retries until it saw the same even sequence before and after its copy.
struct LevelsCell {
  static constexpr std::size_t kWords = 8;
  std::atomic<std::uint64_t> sequence{0};
  std::array<std::atomic<std::uint32_t>, kWords> words{};
  // Counts publications and the close; receivers wait on it.
  std::atomic<std::uint32_t> changes{0};
  std::atomic<bool> closed{false};
};
}  // namespace detail

}  // namespace korvale::api
