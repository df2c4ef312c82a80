/*
 * Asks the user to confirm a quit and passes the choice to a callback. show_quit_dialog ties the
 * callback to the dialog's response, QuitDialog allows one open dialog at a time, and GtkQuitUi
 * joins this to the main window and the application.
 */
#include "app/window/quit_dialog.hpp"

#include "app/window/main_window.hpp"

namespace korvale::app {
namespace {

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<std::function<void(bool)>*>(data);
  // Once: the dialog is gone before the quit runs.
  const auto call = std::move(*answer);
  // The destroy may free the function that `answer` points to, so only the moved `call` is used
  // afterwards.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Any other response counts as no: Escape, for example, gives GTK_RESPONSE_DELETE_EVENT and so
  // false.
  call(response == GTK_RESPONSE_ACCEPT);
}

void free_answer(gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }

}  // namespace

GtkWidget* show_quit_dialog(GtkWindow* parent, const ShellLabels& labels,
                            std::function<void(bool)> answer) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                             GTK_BUTTONS_NONE, "%s", labels.quit_confirm_body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), labels.quit_confirm_title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), labels.cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), labels.quit_confirm_ok.c_str(), GTK_RESPONSE_ACCEPT);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                        new std::function<void(bool)>(std::move(answer)), free_answer,
                        GConnectFlags{});
  gtk_widget_show_all(dialog);
  return dialog;
}

QuitDialog::~QuitDialog() {
  // The dialog can outlive this object, and its destroy signal would then write to a dialog_ that
  // no longer exists.
  if (dialog_) g_signal_handlers_disconnect_by_data(dialog_, this);
}

void QuitDialog::ask(GtkWindow* parent, const ShellLabels& labels,
                     std::function<void(bool)> answer) {
  // A repeated request only raises the open dialog; its own `answer` is dropped uncalled, and the
  // first one stands.
  if (dialog_) {
    gtk_window_present(GTK_WINDOW(dialog_));
    return;
  }
  dialog_ = show_quit_dialog(parent, labels, std::move(answer));
  g_signal_connect(dialog_, "destroy", G_CALLBACK(on_destroy), this);
}

void QuitDialog::on_destroy(GtkWidget*, gpointer self) {
  static_cast<QuitDialog*>(self)->dialog_ = nullptr;
}

void GtkQuitUi::show_main_window() { window_.show(); }

void GtkQuitUi::confirm(const ShellLabels& labels, std::function<void(bool)> answer) {
  dialog_.ask(window_.window(), labels, std::move(answer));
}

void GtkQuitUi::exit(int) { g_application_quit(G_APPLICATION(app_)); }

}  // namespace korvale::app
