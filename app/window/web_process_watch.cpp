/*
 * Keeps the page alive in the window. The view and a message box are two children of one GtkStack,
 * and exactly one shows at a time. When the web process ends, on_terminated asks the ReloadBudget:
 * while it allows, the page is loaded again, otherwise show_message switches to the box. Its
 * button leads to on_retry, which clears the budget, switches back and loads the page. All of this
 * runs in GTK signal handlers on the main thread.
 */
#include "app/window/web_process_watch.hpp"

#include "core/log/log.hpp"

namespace korvale::app {
namespace {

constexpr std::string_view kTarget = "app::window";
constexpr const char* kPageChild = "page";
constexpr const char* kMessageChild = "message";

// A widget of our own reference, beside its container's.
GtkWidget* owned(GtkWidget* widget) { return GTK_WIDGET(g_object_ref_sink(widget)); }

GtkWidget* wrapped_label() {
  GtkWidget* label = owned(gtk_label_new(nullptr));
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  // Caps the natural width at about 40 characters; otherwise a long text would ask for one wide
  // line before wrapping.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
  return label;
}

// Texts from the page are set as plain text: the title's weight comes from attributes.
void make_bold(GtkWidget* label) {
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  pango_attr_list_insert(attributes, pango_attr_scale_new(1.2));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  // The label keeps its own reference to the list, so ours is given back; the attributes belong to
  // the list since their insertion.
  pango_attr_list_unref(attributes);
}

}  // namespace

std::string_view end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
  }
  // Reached for a value outside the cases above, which the enum's type does not rule out.
  return "ended for an unknown reason";
}

// A sliding window, oldest end first, so `now` must not go backwards between calls. Ends at 0, 30
// and 60 s: the first is exactly 60 s old and is dropped, two remain, and the page loads again.
// With the third at 59.999 s all three count and the answer is false. A refused end is recorded
// too, so a fourth soon after is refused as well.
bool ReloadBudget::reload_after_end(Time now) {
  while (!ends_.empty() && now - ends_.front() >= kWithin) ends_.pop_front();
  ends_.push_back(now);
  return std::ssize(ends_) < kEnds;
}

WebProcessWatch::WebProcessWatch(WebKitWebView* view, std::shared_ptr<Shell> shell,
                                 std::string page)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      shell_(std::move(shell)),
      page_(std::move(page)),
      stack_(owned(gtk_stack_new())),
      title_(wrapped_label()),
      body_(wrapped_label()),
      retry_(owned(gtk_button_new())) {
  make_bold(title_.get());
  // No handle is kept for the box: it starts with a floating reference, which the stack takes over
  // when it is added.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(box), 24);
  gtk_box_pack_start(GTK_BOX(box), title_.get(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), body_.get(), FALSE, FALSE, 0);
  gtk_widget_set_halign(retry_.get(), GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(box), retry_.get(), FALSE, FALSE, 0);
  gtk_widget_show_all(box);
  GtkStack* stack = GTK_STACK(stack_.get());
  gtk_stack_add_named(stack, GTK_WIDGET(view_.get()), kPageChild);
  gtk_stack_add_named(stack, box, kMessageChild);
  // GtkStack switches only to a child that is itself visible, so both are shown before one is
  // chosen; the stack then decides which is seen.
  gtk_widget_show(GTK_WIDGET(view_.get()));
  gtk_widget_show(stack_.get());
  gtk_stack_set_visible_child_name(stack, kPageChild);
  // The handlers get a bare `this`, which is why the object cannot be copied and the destructor
  // must disconnect them.
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(retry_.get(), "clicked", G_CALLBACK(on_retry), this);
}

// The view and the button can outlive this object if others hold them, and a later signal would
// then reach freed memory. The member handles are released after this body, so both widgets still
// exist here.
WebProcessWatch::~WebProcessWatch() {
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(retry_.get(), this);
}

bool WebProcessWatch::showing_message() const {
  const char* shown = gtk_stack_get_visible_child_name(GTK_STACK(stack_.get()));
  // The name is null when no child is visible, and a string_view must not be made from null.
  return shown && std::string_view(shown) == kMessageChild;
}

void WebProcessWatch::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self) {
  auto* w = static_cast<WebProcessWatch*>(self);
  log::warn(kTarget, "web process ended: {}", end_reason(reason));
  if (w->budget_.reload_after_end(w->shell_->clock()->steady())) {
    log::info(kTarget, "loading the page again");
    w->load_page();
  } else {
    log::warn(kTarget, "the web process ended {} times within {} s: the window shows a message",
              ReloadBudget::kEnds, ReloadBudget::kWithin.count());
    w->show_message(reason);
  }
}

void WebProcessWatch::on_retry(GtkButton*, gpointer self) {
  auto* w = static_cast<WebProcessWatch*>(self);
  log::info(kTarget, "loading the page again, as asked");
  // Without this the ends that led to the message could still be within the minute, and the next
  // one would bring it straight back.
  w->budget_.forget();
  gtk_stack_set_visible_child_name(GTK_STACK(w->stack_.get()), kPageChild);
  w->load_page();
}

void WebProcessWatch::show_message(WebKitWebProcessTerminationReason reason) {
  // Fetched for each message, so the texts follow the labels of that moment. `body` points into
  // this copy, which must stay in scope until the text is set.
  const ShellLabels labels = shell_->labels();
  const std::string* body = &labels.page_crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) body = &labels.page_out_of_memory;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) body = &labels.page_ended;
  gtk_label_set_text(message_title(), labels.page_stopped_title.c_str());
  gtk_label_set_text(message_body(), body->c_str());
  gtk_button_set_label(retry_button(), labels.try_again.c_str());
  gtk_stack_set_visible_child_name(GTK_STACK(stack_.get()), kMessageChild);
  // With the focus on the button, the keyboard alone is enough to try again.
  gtk_widget_grab_focus(retry_.get());
}

// Loads the address given at construction, not whatever the view showed last.
void WebProcessWatch::load_page() { webkit_web_view_load_uri(view_.get(), page_.c_str()); }

}  // namespace korvale::app
