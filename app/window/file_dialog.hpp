#pragma once
#include <gtk/gtk.h>

#include <functional>

#include "app/commands/file_dialog.hpp"

namespace korvale::app {

// The now-playing file picker: a GtkFileChooserNative made on the GTK main loop, answered from
// its "response" signal; open() may be called on any thread and never waits.
class GtkFileDialog final : public commands::FileDialog {
 public:
  // The window the dialog stays above, read on the main thread (may answer null).
  explicit GtkFileDialog(std::function<GtkWindow*()> parent = {}) : parent_(std::move(parent)) {}

  void open(commands::FilePickTexts texts, runtime::Promise<commands::FilePick> answer) override;

 private:
  std::function<GtkWindow*()> parent_;
};

// The dialog alone, on the main thread: shown at once, `answer` answered once it is closed.
GtkFileChooserNative* show_file_dialog(GtkWindow* parent, const commands::FilePickTexts& texts,
                                       runtime::Promise<commands::FilePick> answer);

}  // namespace korvale::app
