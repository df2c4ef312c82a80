#pragma once
#include <asio/awaitable.hpp>

#include <memory>

namespace korvale::engine {

class Core;

// The outcomes of the audio engine's input switches, taken straight into the state: the audio
// error shown, and the saved input following the input the processing thread holds. The
// processing thread queues an outcome and marks a change; the task wakes on every mark and
// takes what is queued, so the publisher only publishes what the state holds.
class InputOutcomes {
 public:
  // The task itself; ends on the stop notification or when it sees `stopping`.
  static asio::awaitable<void> run(std::shared_ptr<Core> core);
  // Takes the queued outcomes into the state; saves when the saved input changed. Blocking
  // (state save) only when there was something to take.
  static void take(Core& core);
};

}  // namespace korvale::engine
