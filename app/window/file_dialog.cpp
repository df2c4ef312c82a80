/*
 * Shows a native dialog for opening a file and turns its response into the answer of a promise.
 * The request is posted to the main loop with its texts and promise, and the dialog is built
 * there. From then on the signal connection owns the promise, and the dialog lives on its creation
 * reference until the response handler drops it.
 */
#include "app/window/file_dialog.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/glib.hpp"
#include "app/base/main_loop.hpp"

namespace korvale::app {
namespace {

constexpr std::array<std::string_view, 5> kTextExtensions = {"txt", "xml", "json", "csv", "log"};

using Answer = runtime::Promise<commands::FilePick>;

// Runs when the signal connection is destroyed, so the promise is freed even if no response ever
// came.
void free_answer(gpointer data, GClosure*) { delete static_cast<Answer*>(data); }

// None for a file that is not on this computer (no local path).
commands::FilePick chosen(GtkFileChooser* chooser) {
  const GObjectHandle<GFile> file(gtk_file_chooser_get_file(chooser));
  if (!file) return std::nullopt;
  const GCharHandle path(g_file_get_path(file.get()));
  if (!path) return std::nullopt;
  // A path may hold bytes that are not UTF-8; the display name is always valid UTF-8 and never
  // null.
  const GCharHandle display(g_filename_display_name(path.get()));
  return std::string(display.get());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  // Any response other than accept, such as cancel, still answers, with no file.
  answer->answer(response == GTK_RESPONSE_ACCEPT ? chosen(GTK_FILE_CHOOSER(dialog)) : std::nullopt);
  // The reference that show_file_dialog kept; the signal's emission holds its own.
  g_object_unref(dialog);
}

// The new filter's reference is floating and the chooser takes it over when the filter is added,
// so callers don't unref it.
GtkFileFilter* filter(const std::string& name) {
  GtkFileFilter* f = gtk_file_filter_new();
  gtk_file_filter_set_name(f, name.c_str());
  return f;
}

}  // namespace

GtkFileChooserNative* show_file_dialog(GtkWindow* parent, const commands::FilePickTexts& texts,
                                       Answer answer) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      texts.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileFilter* text = filter(texts.text_files);
  for (const auto extension : kTextExtensions) {
    const std::string lower = "*." + std::string(extension);
    std::string upper = lower;
    // Patterns are matched by case, so "txt" goes in as "*.txt" and "*.TXT"; a mixed "*.Txt" is
    // not covered. The ASCII conversion leaves "*" and "." alone and ignores the locale.
    for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
    gtk_file_filter_add_pattern(text, lower.c_str());
    gtk_file_filter_add_pattern(text, upper.c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), text);
  GtkFileFilter* all = filter(texts.all_files);
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), all);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Answer(std::move(answer)),
                        free_answer, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return dialog;
}

// Always posted, never run here: GTK is touched only on its main loop.
void GtkFileDialog::open(commands::FilePickTexts texts, Answer answer) {
  // The task takes its own copy of the parent function, so it doesn't depend on this object still
  // existing when it runs. It is mutable so that the promise can be moved on.
  post_to_main([parent = parent_, texts = std::move(texts), answer = std::move(answer)]() mutable {
    show_file_dialog(parent ? parent() : nullptr, texts, std::move(answer));
  });
}

}  // namespace korvale::app
