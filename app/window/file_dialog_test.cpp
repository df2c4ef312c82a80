// The now-playing file picker on a private X server, with GTK's own dialog (no portal).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/window/file_dialog.hpp"
#include "testing/app/gui_test_support.hpp"
#include "testing/temp_dir.hpp"
#include "testing/xvfb/xvfb_display.hpp"

namespace korvale::app {
namespace {

using test::pump_until;

// Drives real dialogs on a display shared by the whole suite. A test calls open(), acts on the
// dialog it returns, then calls answer(); completion_ holds the receiving end of the promise
// between the two.
class FileDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = testkit::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    display_ = display->release();
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    // GTK connects to the display here, so DISPLAY has to be set by now.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  // The dialog that GtkFileChooserNative shows without a portal.
  static GtkWidget* shown_dialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next) {
      auto* widget = GTK_WIDGET(w->data);
      // Visibility counts too, so a hidden dialog still in the list isn't taken for the new one.
      if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
    }
    // Only the list belongs to the caller; the widgets in it are borrowed.
    g_list_free(windows);
    return found;
  }

  // Opens a picker through the seam, as the command does, and waits for its dialog.
  GtkWidget* open() {
    auto reply = runtime::make_promise<commands::FilePick>();
    completion_.emplace(std::move(reply.second));
    picker_.open(texts_, std::move(reply.first));
    GtkWidget* dialog = nullptr;
    // The picker only posts its work, so no dialog exists until the loop has run. If none appears
    // the result is null, which the tests check before using it.
    EXPECT_TRUE(pump_until([&] { return (dialog = shown_dialog()) != nullptr; }));
    return dialog;
  }
  runtime::Completion<commands::FilePick>::Answer answer() {
    // The response is handled on this same thread, so the loop has to be pumped until the answer
    // is there; blocking first would keep it from ever arriving.
    EXPECT_TRUE(pump_until([&] { return completion_->ready(); }));
    return completion_->wait_blocking();
  }

  static testkit::XvfbDisplay* display_;
  // In order: the title, the name of the text filter and the name of the filter for all files.
  const commands::FilePickTexts texts_{"Tria el fitxer", "Fitxers de text", "Tots els fitxers"};
  GtkFileDialog picker_;
  std::optional<runtime::Completion<commands::FilePick>> completion_;
  testkit::TempDir dir_;
};
testkit::XvfbDisplay* FileDialogTest::display_ = nullptr;

// Keeps what the user sees under the build folder, for a look by eye; no assertion rests on it.
void save_screenshot(GtkWidget* dialog, const std::filesystem::path& file) {
  // Before it is mapped, the dialog may have no GdkWindow to copy from.
  pump_until([&] { return gtk_widget_get_mapped(dialog); });
  // The condition is never true, so the wait runs to its 500 ms limit.
  pump_until([] { return false; }, std::chrono::milliseconds(500));  // let it draw its list
  GdkWindow* window = gtk_widget_get_window(dialog);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                               gdk_window_get_height(window));
  // Without an image the function just returns, and the test goes on.
  if (!shot) return;
  std::filesystem::create_directories(file.parent_path());
  gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
}

// Asks the filter about a bare name, with no file on disk. `contains` tells GTK which fields are
// filled in, and patterns are matched against the display name.
bool passes(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

TEST_F(FileDialogTest, ShowsTheLabelTitleAndTheTwoFiltersAndACancelAnswersNull) {
  GtkWidget* dialog = open();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Tria el fitxer");
  save_screenshot(dialog, std::filesystem::path(KORVALE_BUILD_DIR) / "screenshots/file_dialog.png");
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  ASSERT_EQ(g_slist_length(filters), 2u);
  auto* text = GTK_FILE_FILTER(filters->data);
  // Reading `next` relies on the length of two asserted above.
  auto* all = GTK_FILE_FILTER(filters->next->data);
  EXPECT_STREQ(gtk_file_filter_get_name(text), "Fitxers de text");
  EXPECT_STREQ(gtk_file_filter_get_name(all), "Tots els fitxers");
  for (const char* name : {"np.txt", "NP.TXT", "a.xml", "a.json", "a.CSV", "a.log"}) {
    EXPECT_TRUE(passes(text, name)) << name;
  }
  EXPECT_FALSE(passes(text, "song.mp3"));
  EXPECT_TRUE(passes(all, "song.mp3"));
  g_slist_free(filters);

  // Stands in for the click: the native chooser passes the inner dialog's response on as its own
  // "response" signal, which the picker listens to.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  const auto got = answer();
  // There are two layers: the outer one says whether an answer arrived, the inner one whether a
  // file was picked. Cancelling is a successful answer holding nothing.
  ASSERT_TRUE(got) << got.error().reason;
  EXPECT_EQ(*got, std::nullopt);
}

TEST_F(FileDialogTest, AChosenFileAnswersItsPath) {
  // The space in the name shows that a plain path comes back, not a URI with "%20" in it.
  const auto file = dir_ / "now playing.txt";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // dialog lists the folder.
  std::ofstream(file) << "Song\n";
  GtkWidget* dialog = open();
  ASSERT_NE(dialog, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_current_folder(chooser, dir_.path().c_str());
  ASSERT_TRUE(pump_until([&] {
    // The folder loads asynchronously and a selection made too early may not hold, so it is
    // repeated until the chooser reports this file.
    gtk_file_chooser_select_filename(chooser, file.c_str());
    char* selected = gtk_file_chooser_get_filename(chooser);
    // The chooser gives null while nothing is selected, so that is tested before the comparison;
    // g_free accepts null.
    const bool there = selected && file == selected;
    g_free(selected);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  const auto got = answer();
  ASSERT_TRUE(got) << got.error().reason;
  EXPECT_EQ(*got, file.string());
}

}  // namespace
}  // namespace korvale::app
