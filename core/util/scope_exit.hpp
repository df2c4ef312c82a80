#pragma once
#include <utility>

namespace korvale::util {

// Runs `fn` once: when the scope ends, or earlier through run(); never after dismiss(). For the
// undo or release step that must also happen when a function leaves early or a coroutine is
// destroyed unfinished. `fn` must not throw. The thread that owns it.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { run(); }

  // Runs it now, unless it ran or was dismissed already.
  void run() {
    if (std::exchange(armed_, false)) fn_();
  }
  // It never runs.
  void dismiss() { armed_ = false; }

 private:
  F fn_;
  bool armed_ = true;
};

}  // namespace korvale::util
