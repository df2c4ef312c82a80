#pragma once
#include <gtk/gtk.h>

#include <functional>

#include "app/shell/quit.hpp"

namespace korvale::app {

class MainWindow;

// One quit confirmation at a time: asked again while it shows, the dialog comes forward and
// the later answer is dropped, since the shown dialog decides. Main thread.
class QuitDialog {
 public:
  QuitDialog() = default;
  ~QuitDialog();
  QuitDialog(const QuitDialog&) = delete;
  QuitDialog& operator=(const QuitDialog&) = delete;

  void ask(GtkWindow* parent, const ShellLabels& labels, std::function<void(bool)> answer);
  // The dialog on screen, or null.
  GtkWidget* shown() const { return dialog_; }

 private:
  static void on_destroy(GtkWidget*, gpointer self);
  GtkWidget* dialog_ = nullptr;
};

// The quit flow's window side: a non-modal warning dialog transient for "main", answered
// through its "response" signal; the exit asks the application to leave its main loop. Main
// thread.
class GtkQuitUi final : public QuitUi {
 public:
  GtkQuitUi(GtkApplication* app, MainWindow& window) : app_(app), window_(window) {}

  void show_main_window() override;
  void confirm(const ShellLabels& labels, std::function<void(bool)> answer) override;
  void exit(int code) override;

 private:
  GtkApplication* app_;
  MainWindow& window_;
  QuitDialog dialog_;
};

// The dialog alone, for the program and its tests: `answer` hears true for the confirming
// button, false for the cancelling one or a closed dialog.
GtkWidget* show_quit_dialog(GtkWindow* parent, const ShellLabels& labels,
                            std::function<void(bool)> answer);

}  // namespace korvale::app
