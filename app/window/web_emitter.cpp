#include "app/window/web_emitter.hpp"

#include "core/util/text.hpp"

namespace korvale::app {

struct WebEmitter::Target {
  Target() { g_weak_ref_init(&view, nullptr); }
  ~Target() { g_weak_ref_clear(&view); }
  GWeakRef view;
};

namespace {

constexpr const char* kDeliver =
    "if (typeof window.__korvaleEvent === 'function') window.__korvaleEvent(name, payloadText);";

struct Delivery {
  std::shared_ptr<WebEmitter::Target> target;
  std::string name;
  std::string payload;
};

gboolean deliver(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&delivery->target->view));
  if (!view) return G_SOURCE_REMOVE;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", delivery->name.c_str());
  g_variant_dict_insert(&args, "payloadText", "s", delivery->payload.c_str());
  webkit_web_view_call_async_javascript_function(view, kDeliver, -1, g_variant_dict_end(&args),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  g_object_unref(view);
  return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) { delete static_cast<Delivery*>(data); }

}  // namespace

WebEmitter::WebEmitter() : target_(std::make_shared<Target>()) {}
WebEmitter::~WebEmitter() = default;

void WebEmitter::attach(WebKitWebView* view) { g_weak_ref_set(&target_->view, view); }

void WebEmitter::emit(std::string_view name, std::string payload) {
  // GVariant strings must be valid UTF-8.
  auto* delivery = new Delivery{target_, util::to_valid_utf8(name), util::to_valid_utf8(payload)};
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver, delivery, free_delivery);
}

}  // namespace korvale::app
