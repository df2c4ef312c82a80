#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/shell/shell.hpp"
#include "app/tray/look.hpp"
#include "core/util/mutex.hpp"

namespace korvale::app {

namespace tray {

// One hand-over of a changed look to the platform, applied in this order.
struct Change {
  std::optional<bool> picture;  // the on-air (true) or standby picture, only when it flips
  std::string tooltip;
  std::string toggle_text;
  bool toggle_enabled = false;
};

// The platform side of the tray. Calls come from any thread and return at once; the real one
// applies them on the main thread, in the order they were made. Failures are silent.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void apply(Change change) = 0;
  virtual void set_menu_texts(std::string show, std::string quit) = 0;
};

// What the tray's actions ask of the window layer.
class Ui {
 public:
  virtual ~Ui() = default;
  // Any thread: shows, restores and focuses the window on the main thread.
  virtual void show_main_window() = 0;
  // Main thread.
  virtual void request_quit() = 0;
};

}  // namespace tray

// Everything the shell keeps of the tray: the platform side and the last look applied.
struct TrayHandles {
  explicit TrayHandles(std::unique_ptr<tray::Backend> b) : backend(std::move(b)) {}

  const std::unique_ptr<tray::Backend> backend;
  util::Mutex last_mutex;
  std::optional<tray::Look> last GUARDED_BY(last_mutex);  // none after creation and after a relabel
};

namespace tray {

// Brings the tray in line with the snapshot; nothing reaches the platform for an unchanged look,
// and the picture changes only when the on-air flag flips. No tray: nothing. Any thread.
void update(Shell& shell, const api::Snapshot& snapshot);
// The latest published snapshot, when the engine is up. Any thread.
void refresh(Shell& shell);
// Applies the shell's current labels: the menu at once, the rest through the latest snapshot.
// Any thread.
void relabel(Shell& shell);
// The toggle item: shows the window while the engine is not up; on standby goes on air on the
// task pool; on air shows the window and asks the page to confirm a stop ("request-stop").
// Main thread.
void on_toggle(const std::shared_ptr<Shell>& shell, const std::shared_ptr<Ui>& ui);

}  // namespace tray
}  // namespace korvale::app
