#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/labels.hpp"
#include "app/shell/shell.hpp"

namespace korvale::app {

// What the quit flow asks of the window layer. Main thread.
class QuitUi {
 public:
  virtual ~QuitUi() = default;
  virtual void show_main_window() = 0;
  // Shows the confirmation without waiting; `answer(true)` for the confirming button, false for
  // anything else. Called on the main thread.
  virtual void confirm(const ShellLabels& labels, std::function<void(bool)> answer) = 0;
  // Asks the main loop to end with this code.
  virtual void exit(int code) = 0;
};

// Quits at once unless the engine runs and is on air: then the user is asked first. The role is
// read once; a confirmation quits even if the device went to standby meanwhile.
void request_quit(const std::shared_ptr<Shell>& shell, const std::shared_ptr<QuitUi>& ui);
// The same once the role is known (none: no running engine).
void request_quit_in(const std::shared_ptr<Shell>& shell, const std::shared_ptr<QuitUi>& ui,
                     std::optional<api::Role> role);
// Sets `quitting`, which lifts the close and exit protections, and asks for exit code 0.
void quit_now(Shell& shell, QuitUi& ui);

// What a close request of the window does.
enum class CloseAction { close, hide, minimise };
CloseAction close_action(bool quitting, bool tray_usable);
// An exit request without a code comes from the last window going away: refused unless quitting.
bool exit_allowed(bool carries_code, bool quitting);

}  // namespace korvale::app
