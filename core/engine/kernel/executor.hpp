#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/role/action.hpp"

namespace korvale::engine {

// What an action list is carried out through, one step per kind of action: the engine's own
// steps act on Core, a test's record the order. Called on the thread that runs the list.
class ActionSteps {
 public:
  virtual ~ActionSteps() = default;

  virtual void save() = 0;
  virtual void stop_sinks() = 0;
  virtual void start_sinks(bool take) = 0;
  virtual void set_gain(float gain_db) = 0;
  virtual void set_input(const std::optional<std::string>& device) = 0;
  virtual void restart() = 0;
  virtual void heartbeat_now() = 0;
  virtual void notice(const api::CoreError& error) = 0;
};

// Walks the list in order. A Persist is held back until the next stop, start, restart or
// heartbeat, or the end of the list: Persists in a row give one save, a gain or input change
// that follows lands in the same save, and nothing the service or a sender sees next runs ahead
// of the save it follows.
void run_actions(std::span<const role::Action> actions, ActionSteps& steps);

class Core;

// Carries the actions out in order on the engine: the caller holds the action lock for the
// whole call. Takes the state lock only around each single read or update. An empty list does
// nothing; otherwise the snapshot is marked dirty at the end.
void execute(Core& core, const std::vector<role::Action>& actions);

}  // namespace korvale::engine
