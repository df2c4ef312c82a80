#pragma once
#include <optional>
#include <string>

#include "core/runtime/completion.hpp"

namespace korvale::app::commands {

// The texts of the now-playing file picker, copied from the labels before it opens.
struct FilePickTexts {
  std::string title;
  std::string text_files;  // the filter of txt, xml, json, csv, log (either letter case)
  std::string all_files;   // the filter of "*"
};

// The chosen local file's path as display text; none for a cancel or a file that is not local.
using FilePick = std::optional<std::string>;

// The system's file dialog. open() returns at once and may be called on any thread; the dialog
// lives on the GTK main loop and answers through the promise (dropping it unanswered is the
// failed job). Each call opens a dialog of its own.
class FileDialog {
 public:
  virtual ~FileDialog() = default;
  virtual void open(FilePickTexts texts, runtime::Promise<FilePick> answer) = 0;
};

}  // namespace korvale::app::commands
