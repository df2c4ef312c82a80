#include "app/window/page_calls.hpp"

#include <string>
#include <utility>

#include "app/commands/origin.hpp"
#include "app/config/config.hpp"
#include "core/log/log.hpp"

namespace korvale::app {
namespace {

constexpr std::string_view kTarget = "app::window";

struct Handler {
  Handler(WebKitWebView* shown, std::shared_ptr<const commands::Dispatcher> d)
      : dispatcher(std::move(d)) {
    g_weak_ref_init(&view, shown);
  }
  ~Handler() { g_weak_ref_clear(&view); }
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  mutable GWeakRef view;
  std::shared_ptr<const commands::Dispatcher> dispatcher;
};

// WebKit's reply and the script context its value is made in; used on the main thread only.
struct WebReply {
  WebReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~WebReply() {
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  }
  WebReply(const WebReply&) = delete;
  WebReply& operator=(const WebReply&) = delete;

  void deliver(commands::Answer outcome) {
    if (outcome) {
      JSCValue* value = jsc_value_new_string(context, outcome->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
    }
  }

  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

commands::Reply make_reply(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto held = std::make_unique<WebReply>(reply, jsc_value_get_context(message));
  return commands::Reply(commands::posted(
      post_to_main_loop,
      [held = std::move(held)](commands::Answer outcome) { held->deliver(std::move(outcome)); }));
}

std::string shown_uri(const Handler& handler) {
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&handler.view));
  if (!view) return {};
  const char* uri = webkit_web_view_get_uri(view);
  std::string text = uri ? uri : "";
  g_object_unref(view);
  return text;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto& handler = *static_cast<const Handler*>(data);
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
  char* text = jsc_value_to_string(message);
  const std::string call = text;
  g_free(text);
  handler.dispatcher->dispatch_text(call, std::move(answer));
  return TRUE;
}

void delete_handler(gpointer data, GClosure*) { delete static_cast<Handler*>(data); }

gboolean run_job(gpointer data) {
  (*static_cast<std::move_only_function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); }

}  // namespace

// Always queued, even from the main thread: g_main_context_invoke would run the job at once on
// any thread that finds the context free, as every thread does once the loop has ended.
void post_to_main_loop(std::move_only_function<void()> job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::move_only_function<void()>(std::move(job)),
                  delete_job);
}

void answer_page_calls(WebKitWebView* view,
                       std::shared_ptr<const commands::Dispatcher> dispatcher) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc", nullptr);
  g_signal_connect_data(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                        new Handler(view, std::move(dispatcher)), delete_handler, GConnectFlags{});
}

}  // namespace korvale::app
