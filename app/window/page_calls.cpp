/*
 * Connects the page's "ipc" script messages to the command dispatcher. For each message on_message
 * wraps WebKit's reply in a commands::Reply, checks the address the view shows and that the
 * message is a string, then passes both on. The answer may be given later and on another thread;
 * it is posted to the main loop, where WebReply hands it to the page.
 */
#include "app/window/page_calls.hpp"

#include <string>
#include <utility>

#include "app/base/glib.hpp"
#include "app/base/main_loop.hpp"
#include "app/commands/origin.hpp"
#include "app/config/config.hpp"
#include "core/log/log.hpp"

namespace korvale::app {
namespace {

constexpr std::string_view kTarget = "app::window";

// The signal connection's data, freed by delete_handler together with its closure. The view keeps
// the content manager alive, so a strong reference back to the view from here would form a cycle.
struct Handler {
  Handler(WebKitWebView* shown, std::shared_ptr<const commands::Dispatcher> d)
      : dispatcher(std::move(d)) {
    g_weak_ref_init(&view, shown);
  }
  ~Handler() { g_weak_ref_clear(&view); }
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  // Mutable because g_weak_ref_get takes a non-const pointer while on_message sees a const
  // Handler. GLib tracks a weak reference by its address, so the struct must not be copied or
  // moved.
  mutable GWeakRef view;
  std::shared_ptr<const commands::Dispatcher> dispatcher;
};

// WebKit's reply and the script context its value is made in; used on the main thread only.
struct WebReply {
  // Takes references of its own, as the answer can come after the signal handler has returned and
  // WebKit has dropped its own.
  WebReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

  void deliver(commands::Answer outcome) {
    if (outcome) {
      const GObjectHandle<JSCValue> value(jsc_value_new_string(context.get(), outcome->c_str()));
      webkit_script_message_reply_return_value(reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply.get(), outcome.error().c_str());
    }
  }

  util::Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  GObjectHandle<JSCContext> context;
};

commands::Reply make_reply(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto held = std::make_unique<WebReply>(reply, jsc_value_get_context(message));
  return commands::Reply(commands::posted(
      post_to_main,
      [held = std::move(held)](commands::Answer outcome) { held->deliver(std::move(outcome)); }));
}

std::string shown_uri(const Handler& handler) {
  // Yields a strong reference, or null once the view is gone; the handle gives it back on return.
  // A missing view and a missing address both end as an empty string.
  const GObjectHandle<WebKitWebView> view(
      static_cast<WebKitWebView*>(g_weak_ref_get(&handler.view)));
  if (!view) return {};
  const char* uri = webkit_web_view_get_uri(view.get());
  return uri ? uri : "";
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto& handler = *static_cast<const Handler*>(data);
  // Made before the checks, so that a refused call is answered through it as well.
  commands::Reply answer = make_reply(reply, message);
  const std::string uri = shown_uri(handler);
  if (!commands::call_allowed(uri, !kAppConfig.dev_page_url.empty())) {
    log::warn(kTarget, "a call from {} refused: not the program's page", uri);
    answer.reject(shell_error("other", "calls are accepted only from the program's page"));
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    answer.refuse("invalid IPC message: not JSON text");
    return TRUE;
  }
  // The handle frees WebKit's string at the end of this statement, after the copy is made.
  const std::string call = GCharHandle(jsc_value_to_string(message)).get();
  handler.dispatcher->dispatch_text(call, std::move(answer));
  return TRUE;
}

void delete_handler(gpointer data, GClosure*) { delete static_cast<Handler*>(data); }

}  // namespace

void answer_page_calls(WebKitWebView* view,
                       std::shared_ptr<const commands::Dispatcher> dispatcher) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc", nullptr);
  g_signal_connect_data(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                        new Handler(view, std::move(dispatcher)), delete_handler, GConnectFlags{});
}

}  // namespace korvale::app
