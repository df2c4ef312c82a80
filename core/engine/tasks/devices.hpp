#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvale::engine {

class Core;

// Keeps the names of the selectable inputs current in the state (the heartbeat reports them).
// It enumerates at its start, within a period of a change of the input's state and otherwise
// once per rescan interval; the listing runs on the blocking pool, so a slow sound system never
// stalls an engine worker.
class InputDevices {
 public:
  // The task itself; ends on the stop notification or when it sees `stopping`.
  static asio::awaitable<void> run(std::shared_ptr<Core> core);

 private:
  explicit InputDevices(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  // Lists the inputs when the last listing is no longer fresh.
  asio::awaitable<void> turn();
  // The input names the sound system lists now, without formats. Blocks while it answers.
  static std::vector<std::string> enumerate_names(std::shared_ptr<Core> core);

  std::shared_ptr<Core> core_;
  std::optional<std::uint64_t> seen_changes_;  // of the input's state, at the last listing
  std::optional<std::chrono::steady_clock::time_point> listed_at_;
};

}  // namespace korvale::engine
