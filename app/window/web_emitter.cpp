#include "app/window/web_emitter.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/base/glib.hpp"
#include "core/json/json.hpp"
#include "core/util/mutex.hpp"
#include "core/util/text.hpp"

namespace korvale::app {

namespace {

using Clock = std::chrono::steady_clock;

struct Event {
  std::string name;
  std::string payload;
};

constexpr std::string_view kLevels = "levels";

// The page's bridge defines the delivery of one batch, [name, payloadText, name, payloadText,
// ...]; a page without it gets nothing.
constexpr const char* kDeliver = "window.__korvaleEvents?.(batch);";

}  // namespace

struct WebEmitter::Target {
  explicit Target(std::chrono::milliseconds g) : gap(g) { g_weak_ref_init(&view, nullptr); }
  ~Target() { g_weak_ref_clear(&view); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  GWeakRef view;
  const std::chrono::milliseconds gap;
  util::Mutex mutex;
  std::vector<Event> queue GUARDED_BY(mutex);
  bool scheduled GUARDED_BY(mutex) = false;  // a delivery is attached to the main loop
  Clock::time_point last_delivery GUARDED_BY(mutex);
};

namespace {

struct Held {
  std::shared_ptr<WebEmitter::Target> target;
};

gboolean deliver(gpointer data) {
  const auto& target = static_cast<Held*>(data)->target;
  std::vector<Event> events;
  {
    util::LockGuard lock(target->mutex);
    events.swap(target->queue);
    target->scheduled = false;
    target->last_delivery = Clock::now();
  }
  const GObjectHandle<WebKitWebView> view(
      static_cast<WebKitWebView*>(g_weak_ref_get(&target->view)));
  if (!view || events.empty()) return G_SOURCE_REMOVE;
  // WebKit takes no array of strings as an argument: the batch goes as one JSON text.
  std::vector<std::string> flat;
  flat.reserve(2 * events.size());
  for (auto& e : events) {
    flat.push_back(std::move(e.name));
    flat.push_back(std::move(e.payload));
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "batch", "s", json::to_text(flat).c_str());
  webkit_web_view_call_async_javascript_function(view.get(), kDeliver, -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void free_held(gpointer data) { delete static_cast<Held*>(data); }

}  // namespace

WebEmitter::WebEmitter(std::chrono::milliseconds gap) : target_(std::make_shared<Target>(gap)) {}
WebEmitter::~WebEmitter() = default;

void WebEmitter::attach(WebKitWebView* view) { g_weak_ref_set(&target_->view, view); }

void WebEmitter::emit(std::string_view name, std::string payload) {
  // GVariant strings must be valid UTF-8.
  Event event{util::to_valid_utf8(name), util::to_valid_utf8(payload)};
  util::LockGuard lock(target_->mutex);
  auto& queue = target_->queue;
  if (event.name == kLevels) {
    std::erase_if(queue, [](const Event& e) { return e.name == kLevels; });
  }
  queue.push_back(std::move(event));
  if (target_->scheduled) return;
  target_->scheduled = true;
  // Always through the loop, even on the main thread: the page gets the batches in order.
  const auto wait = target_->last_delivery + target_->gap - Clock::now();
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  GSource* source = ms > 0 ? g_timeout_source_new(static_cast<guint>(ms)) : g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, deliver, new Held{target_}, free_held);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace korvale::app
