#include "app/window/file_dialog.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/handle.hpp"

namespace korvale::app {
namespace {

constexpr std::array<std::string_view, 5> kTextExtensions = {"txt", "xml", "json", "csv", "log"};

using Answer = runtime::Promise<commands::FilePick>;

struct Opening {
  std::function<GtkWindow*()> parent;
  commands::FilePickTexts texts;
  Answer answer;
};

void free_answer(gpointer data, GClosure*) { delete static_cast<Answer*>(data); }

// None for a file that is not on this computer (no local path).
commands::FilePick chosen(GtkFileChooser* chooser) {
  util::Handle<GFile, g_object_unref> file(gtk_file_chooser_get_file(chooser));
  if (!file) return std::nullopt;
  util::Handle<char, g_free> path(g_file_get_path(file.get()));
  if (!path) return std::nullopt;
  util::Handle<char, g_free> display(g_filename_display_name(path.get()));
  return std::string(display.get());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  answer->answer(response == GTK_RESPONSE_ACCEPT ? chosen(GTK_FILE_CHOOSER(dialog)) : std::nullopt);
  // The reference that show_file_dialog kept; the signal's emission holds its own.
  g_object_unref(dialog);
}

gboolean open_on_main(gpointer data) {
  auto* opening = static_cast<Opening*>(data);
  GtkWindow* parent = opening->parent ? opening->parent() : nullptr;
  show_file_dialog(parent, opening->texts, std::move(opening->answer));
  return G_SOURCE_REMOVE;
}

void free_opening(gpointer data) { delete static_cast<Opening*>(data); }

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

// Always posted, never run here: g_main_context_invoke would run it on the calling thread
// whenever the main loop is between iterations, and GTK is touched only on its main loop.
void GtkFileDialog::open(commands::FilePickTexts texts, Answer answer) {
  g_idle_add_full(G_PRIORITY_DEFAULT, open_on_main,
                  new Opening{parent_, std::move(texts), std::move(answer)}, free_opening);
}

}  // namespace korvale::app
